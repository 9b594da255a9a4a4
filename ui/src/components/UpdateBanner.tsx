// The bar at the top of the search panel that offers a newer version of the application.
import { useEffect, useState } from 'react';
import { checkUpdate, downloadAndInstall, relaunch } from '../shell';

export function UpdateBanner() {
  const [version, setVersion] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    checkUpdate()
      .then((u) => {
        if (live && u) setVersion(u.version);
      })
      .catch((e) => console.error('Update check failed:', e));
    return () => {
      live = false;
    };
  }, []);

  const install = async () => {
    setInstalling(true);
    setError(null);
    try {
      const u = await checkUpdate();
      if (!u) {
        setInstalling(false);
        return;
      }
      await downloadAndInstall(u);
      await relaunch();
    } catch (e) {
      console.error('Update install failed:', e);
      setError('Update failed');
      setInstalling(false);
    }
  };

  if (version === null || dismissed) return null;
  return (
    // In the flow of the panel, so that while it shows it pushes the query field down instead of covering it.
    <div className="relative shrink-0 z-50 flex items-center justify-between px-4 py-1-5 text-xs bg-accent c-accent-text border-b" role="status">
      <span>{error ?? `Update available: v${version}`}</span>
      <div className="flex items-center gap-3">
        <button type="button" className="font-medium opacity-90 hover-opaque" disabled={installing} onClick={() => void install()}>
          {installing ? 'Installing...' : error ? 'Retry' : 'Update now'}
        </button>
        <button type="button" className="opacity-70 hover-opaque" onClick={() => setDismissed(true)}>
          Later
        </button>
      </div>
    </div>
  );
}
