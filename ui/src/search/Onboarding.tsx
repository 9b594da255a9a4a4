// The offer to index the home folder, shown in place of the result list while the engine's health report lists
// no indexed folder. The report is asked once per page load: folders chosen in the settings window later do not
// take the offer away.
import { useEffect, useState } from 'react';
import { errorText, invoke } from '../shell';
import { useMounted } from '../hooks/useMounted';

/**
 * `needsOnboarding` is none until the report answered. `onFailure` gets the status text of a failed indexing;
 * `focusField` gives the keyboard back to the query field when the clicked button goes away.
 */
export function useOnboarding(onFailure: (text: string) => void, focusField: () => void) {
  const mounted = useMounted();
  const [needsOnboarding, setNeedsOnboarding] = useState<boolean | null>(null);
  const [indexingProgress, setIndexingProgress] = useState<string | null>(null);

  useEffect(() => {
    invoke('get_doctor_report')
      .then((r) => {
        if (mounted.current) setNeedsOnboarding(r.scan_paths.length === 0);
      })
      .catch(() => {
        if (mounted.current) setNeedsOnboarding(false);
      });
  }, [mounted]);

  const startIndexing = async () => {
    // The clicked button goes away with the offer; the user goes on typing into the query field.
    focusField();
    setIndexingProgress('Adding home folder...');
    try {
      const home = await invoke('get_home_dir');
      await invoke('add_scan_path', { path: home });
      setIndexingProgress('Indexing your files...');
      await invoke('run_sync');
      setNeedsOnboarding(false);
      setIndexingProgress(null);
    } catch (e) {
      setIndexingProgress(null);
      onFailure('Setup failed: ' + errorText(e));
      setNeedsOnboarding(false);
    }
  };

  return { needsOnboarding, indexingProgress, startIndexing };
}

export function Onboarding(props: {
  indexingProgress: string | null;
  onIndexHome: () => void;
  onChooseFolders: () => void;
}) {
  return (
    <div className="h-full flex flex-col items-center justify-center gap-3 px-6 text-center">
      {props.indexingProgress !== null ? (
        <>
          <div className="w-8 h-8 border-2 border-accent border-t-transparent rounded-full animate-spin" role="progressbar" aria-label="Indexing" />
          <p className="text-sm c-secondary">{props.indexingProgress}</p>
        </>
      ) : (
        <>
          <p className="text-sm c-secondary">No folders indexed yet</p>
          <button type="button" className="bg-accent c-accent-text px-4 py-2 rounded-lg text-sm font-medium" onClick={props.onIndexHome}>
            Index Home Folder
          </button>
          <button type="button" className="text-xs c-tertiary" onClick={props.onChooseFolders}>
            Choose folders manually
          </button>
        </>
      )}
    </div>
  );
}
