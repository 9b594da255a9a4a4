// The offer to index the home folder, shown in place of the result list while the engine's health report lists
// no indexed folder. The report is asked again each time the panel is shown and each time index work ends, so
// that folders chosen in the settings window, or indexed by a sync, take the offer away.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke, listen } from '../shell';
import { useMounted } from '../hooks/useMounted';
import { useIndexWorkEnded } from './indexWork';

/** A first indexing that failed: its status text, and the home folder it was adding when known. */
interface Failure {
  text: string;
  home: string | null;
}

/**
 * `needsOnboarding` is none until the report answered. `onFailure` gets the status text of a failed indexing;
 * `focusField` gives the keyboard back to the query field when the clicked button goes away; `onIndexChanged`
 * is called whenever the engine's index may have changed under the listed answer.
 */
export function useOnboarding(onFailure: (text: string) => void, focusField: () => void, onIndexChanged: () => void) {
  const mounted = useMounted();
  // The folders of the latest report, or 'failed' when it could not be had.
  const [scanPaths, setScanPaths] = useState<string[] | 'failed' | null>(null);
  const [indexingProgress, setIndexingProgress] = useState<string | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const askedRef = useRef(0);
  const workingRef = useRef(false);

  // Reports may overlap (a show and the end of a sync): only the latest one asked for counts.
  const askReport = useCallback(() => {
    const id = ++askedRef.current;
    const current = () => mounted.current && id === askedRef.current;
    invoke('get_doctor_report').then(
      (r) => {
        if (current()) setScanPaths(r.scan_paths.map((p) => p.path));
      },
      () => {
        if (current()) setScanPaths('failed');
      },
    );
  }, [mounted]);

  useEffect(() => {
    askReport();
    return listen('window:focus', askReport);
  }, [askReport]);

  // The offer's own work ends by itself below; news of it (its sync says "index-sync" too) changes nothing more.
  useIndexWorkEnded((complete) => {
    if (workingRef.current) return;
    // A sync that went through has indexed what the failed attempt left behind.
    if (complete) setFailure(null);
    onIndexChanged();
    askReport();
  });

  const startIndexing = async () => {
    // The clicked button goes away with the offer; the user goes on typing into the query field.
    focusField();
    workingRef.current = true;
    setFailure(null);
    setIndexingProgress('Adding home folder...');
    let home: string | null = null;
    let added = false;
    try {
      home = await invoke('get_home_dir');
      await invoke('add_scan_path', { path: home });
      added = true;
      setIndexingProgress('Indexing your files...');
      await invoke('run_sync');
      workingRef.current = false;
      // The folder it has just added: the offer gives way at once, and the report that follows confirms it.
      setScanPaths([home]);
      setIndexingProgress(null);
      onIndexChanged();
      askReport();
    } catch (e) {
      workingRef.current = false;
      setIndexingProgress(null);
      // The offer stays, with the failure and the button to try again.
      const text = 'Setup failed: ' + errorText(e);
      setFailure({ text, home });
      // Asked again before the failure is shown: the new request would clear it from the status line.
      if (added) onIndexChanged();
      onFailure(text);
      askReport();
    }
  };

  let needsOnboarding: boolean | null;
  if (indexingProgress !== null) needsOnboarding = true;
  // After a failure the offer stays until some other folder is indexed; the home folder that the attempt added
  // but could not index does not count.
  else if (failure !== null) needsOnboarding = !(Array.isArray(scanPaths) && scanPaths.some((p) => p !== failure.home));
  else needsOnboarding = scanPaths === null ? null : scanPaths !== 'failed' && scanPaths.length === 0;

  return { needsOnboarding, indexingProgress, failure: failure?.text ?? null, startIndexing };
}

export function Onboarding(props: {
  indexingProgress: string | null;
  /** The failure of the last attempt, shown over the button that tries again. */
  failure: string | null;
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
          {props.failure !== null ? (
            <p className="text-xs c-error" role="alert">
              {props.failure}
            </p>
          ) : null}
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
