// The search panel: the query field, the result list with its preview, the keys and actions on a hit, the status
// line, toasts, and the offer to index the home folder while the engine indexes nothing.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Settings as SettingsIcon } from 'lucide-react';
import {
  DRAG_REGION,
  errorText,
  invoke,
  listen,
  openPath,
  revealItemInDir,
  writeText,
  type SearchResponse,
  type SearchResult,
} from '../shell';
import { useDebounced } from '../hooks/useDebounced';
import { ActionsPanel, isHandledByActionsPanel } from '../components/ActionsPanel';
import { FileIcon } from '../components/FileIcon';
import { Kbd } from '../components/Kbd';
import { Preview } from '../components/Preview';
import { UpdateBanner } from '../components/UpdateBanner';
import { hasCommand, isMacUserAgent, revealedToast } from '../components/platform';

export const LIMIT = 30;
export const RECENT_LIMIT = 20;
export const DEBOUNCE_MS = 200;
export const TOAST_MS = 1200;
export const FOCUS_DELAY_MS = 50;

const ignore = () => {};

/** Whether a trimmed query asks for recent files: fewer than two UTF-16 code units. */
export function isRecentQuery(trimmed: string): boolean {
  return trimmed.length < 2;
}

export function statusText(s: {
  error: string | null;
  loading: boolean;
  totalResults: number | null;
  elapsedMs: number | null;
  mode: string;
}): { text: string; tone: 'error' | 'tertiary' | 'secondary' } {
  if (s.error !== null) return { text: s.error, tone: 'error' };
  if (s.loading) return { text: 'searching…', tone: 'tertiary' };
  if (s.totalResults === null) return { text: 'loading…', tone: 'tertiary' };
  const label =
    s.mode === 'recent' ? 'recent' : `${s.totalResults} result${s.totalResults === 1 ? '' : 's'}`;
  return { text: `${label} · ${s.elapsedMs}ms`, tone: 'secondary' };
}

function hasTextSelection(): boolean {
  const el = document.activeElement;
  if (el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && el.selectionStart !== null)) {
    if (el.selectionStart !== el.selectionEnd) return true;
  }
  return (window.getSelection()?.toString() ?? '') !== '';
}

export default function App() {
  const modKey = isMacUserAgent() ? '⌘' : 'Ctrl+';
  const [query, setQuery] = useState('');
  const debouncedQuery = useDebounced(query, DEBOUNCE_MS);
  const [results, setResults] = useState<SearchResult[]>([]);
  const [elapsedMs, setElapsedMs] = useState<number | null>(null);
  const [totalResults, setTotalResults] = useState<number | null>(null);
  const [mode, setMode] = useState('idle');
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [selected, setSelected] = useState(0);
  const [showActions, setShowActions] = useState(false);
  const [needsOnboarding, setNeedsOnboarding] = useState<boolean | null>(null);
  const [indexingProgress, setIndexingProgress] = useState<string | null>(null);
  const requestIdRef = useRef(0);
  const wasHiddenRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The request cycle: every change of the settled query asks again; only the latest number may show.
  useEffect(() => {
    const trimmed = debouncedQuery.trim();
    const id = ++requestIdRef.current;
    setLoading(true);
    setError(null);
    const request: Promise<SearchResponse> = isRecentQuery(trimmed)
      ? invoke('get_recent_files', { limit: RECENT_LIMIT })
      : invoke('search', { query: trimmed, limit: LIMIT, noSemantic: true });
    request
      .then((r) => {
        if (!mounted.current || id !== requestIdRef.current) return;
        setResults(r.results);
        setElapsedMs(r.elapsed_ms);
        setTotalResults(r.total_results);
        setMode(r.mode);
        setSelected(0);
      })
      .catch((e) => {
        if (!mounted.current || id !== requestIdRef.current) return;
        setError(errorText(e));
        setResults([]);
      })
      .finally(() => {
        if (mounted.current && id === requestIdRef.current) setLoading(false);
      });
  }, [debouncedQuery]);

  useEffect(() => {
    invoke('get_doctor_report')
      .then((r) => {
        if (mounted.current) setNeedsOnboarding(r.scan_paths.length === 0);
      })
      .catch(() => {
        if (mounted.current) setNeedsOnboarding(false);
      });
  }, []);

  const flashToast = useCallback((text: string) => {
    setToast(text);
    setTimeout(() => {
      if (mounted.current) setToast(null);
    }, TOAST_MS);
  }, []);

  const track = (path: string, action: string) => {
    invoke('track_interaction', { path, action }).catch(ignore);
  };
  const hideOverlay = () => {
    invoke('hide_overlay').catch(ignore);
  };
  const openSettings = () => {
    invoke('open_settings').catch(ignore);
  };

  const resultsRef = useRef(results);
  resultsRef.current = results;

  const openFile = (r: SearchResult) => {
    openPath(r.path).then(
      () => {
        track(r.path, 'open');
        hideOverlay();
      },
      (e) => setError('failed to open: ' + errorText(e)),
    );
  };
  const revealInFinder = (r: SearchResult) => {
    revealItemInDir(r.path).then(
      () => {
        track(r.path, 'finder');
        flashToast(revealedToast());
        hideOverlay();
      },
      (e) => setError('failed to reveal: ' + errorText(e)),
    );
  };
  const copyPath = (r: SearchResult) => {
    writeText(r.path).then(
      () => {
        track(r.path, 'copy');
        flashToast('Path copied');
      },
      (e) => setError('failed to copy path: ' + errorText(e)),
    );
  };
  const copyFilename = (r: SearchResult) => {
    writeText(r.filename).then(
      () => {
        track(r.path, 'copy');
        flashToast('Filename copied');
      },
      (e) => setError('failed to copy filename: ' + errorText(e)),
    );
  };
  const moveToTrash = (r: SearchResult) => {
    invoke('move_to_trash', { path: r.path }).then(
      () => {
        if (!mounted.current) return;
        track(r.path, 'trash');
        flashToast('Moved to Trash');
        const next = resultsRef.current.filter((x) => x.path !== r.path);
        setResults(next);
        setSelected((s) => Math.max(0, Math.min(s, next.length - 1)));
      },
      (e) => setError('failed to trash: ' + errorText(e)),
    );
  };

  const startIndexing = async () => {
    // The clicked button goes away with the offer; the user goes on typing into the query field.
    inputRef.current?.focus();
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
      setError('Setup failed: ' + errorText(e));
      setNeedsOnboarding(false);
    }
  };

  const selectedResult: SearchResult | null = results[selected] ?? null;

  // The key rules read the state of the latest drawing.
  const keyState = useRef({ results, selected, selectedResult, showActions });
  keyState.current = { results, selected, selectedResult, showActions };
  const actions = useRef({ openFile, revealInFinder, copyPath, copyFilename, moveToTrash, hideOverlay, openSettings });
  actions.current = { openFile, revealInFinder, copyPath, copyFilename, moveToTrash, hideOverlay, openSettings };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const st = keyState.current;
      if (st.showActions || isHandledByActionsPanel(e)) return;
      const a = actions.current;
      const command = hasCommand(e);
      const hit = st.selectedResult;
      if (e.key === 'Escape') {
        e.preventDefault();
        a.hideOverlay();
      } else if (e.key === 'Tab' || (command && e.key === 'k')) {
        e.preventDefault();
        if (hit) setShowActions(true);
      } else if (command && e.key === ',') {
        e.preventDefault();
        a.openSettings();
      } else if (e.key === 'ArrowDown') {
        e.preventDefault();
        // An empty list has no index to move to; the selection stays at the first place.
        if (st.results.length > 0) setSelected(Math.min(st.selected + 1, st.results.length - 1));
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        setSelected(Math.max(st.selected - 1, 0));
      } else if (command && e.key === 'Enter' && hit) {
        e.preventDefault();
        a.revealInFinder(hit);
      } else if (e.key === 'Enter' && hit) {
        e.preventDefault();
        a.openFile(hit);
      } else if (command && e.shiftKey && e.key.toLowerCase() === 'c' && hit) {
        e.preventDefault();
        a.copyFilename(hit);
      } else if (command && !e.shiftKey && e.key === 'c' && hit) {
        if (hasTextSelection()) return;
        e.preventDefault();
        a.copyPath(hit);
      } else if (command && e.key === 'Backspace' && hit && document.activeElement !== inputRef.current) {
        e.preventDefault();
        a.moveToTrash(hit);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Window notifications: start afresh on the first focus after a hide; focus the field shortly after each focus.
  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const startAfresh = () => {
      wasHiddenRef.current = false;
      setQuery('');
      setSelected(0);
      setShowActions(false);
    };
    const offHidden = listen('window:hidden', () => {
      wasHiddenRef.current = true;
    });
    // Drawn at once, not later: a key press may be the very next thing the page handles, and must see the
    // emptied field.
    const offFocus = listen('window:focus', () => {
      if (wasHiddenRef.current) flushSync(startAfresh);
      timers.push(setTimeout(() => inputRef.current?.focus(), FOCUS_DELAY_MS));
    });
    // A key press reaching the page shows that its window has the focus again, also when the shell's
    // notification of it is still on its way: a user types straight after the hot key, and the notification must
    // not wipe what was typed before it came. So the first key after a hide starts afresh at once, before the
    // key acts (drawn synchronously, so that the key edits the emptied field), and goes to the query field.
    const onFirstKey = () => {
      if (!wasHiddenRef.current) return;
      flushSync(startAfresh);
      inputRef.current?.focus();
    };
    window.addEventListener('keydown', onFirstKey, true);
    return () => {
      offHidden();
      offFocus();
      window.removeEventListener('keydown', onFirstKey, true);
      timers.forEach(clearTimeout);
    };
  }, []);

  useLayoutEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const status = statusText({ error, loading, totalResults, elapsedMs, mode });

  let list;
  if (needsOnboarding === true) {
    list = (
      <div className="h-full flex flex-col items-center justify-center gap-3 px-6 text-center">
        {indexingProgress !== null ? (
          <>
            <div className="w-8 h-8 border-2 border-accent border-t-transparent rounded-full animate-spin" role="progressbar" aria-label="Indexing" />
            <p className="text-sm c-secondary">{indexingProgress}</p>
          </>
        ) : (
          <>
            <p className="text-sm c-secondary">No folders indexed yet</p>
            <button type="button" className="bg-accent c-accent-text px-4 py-2 rounded-lg text-sm font-medium" onClick={() => void startIndexing()}>
              Index Home Folder
            </button>
            <button type="button" className="text-xs c-tertiary" onClick={openSettings}>
              Choose folders manually
            </button>
          </>
        )}
      </div>
    );
  } else if (results.length === 0 && !loading) {
    list = (
      <div className="h-full flex items-center justify-center text-sm c-tertiary">
        {query.trim() !== '' ? 'No results found' : 'Start typing to search'}
      </div>
    );
  } else {
    list = results.map((r, i) => (
      <div
        key={`${i}:${r.path}`}
        data-index={i}
        role="option"
        aria-selected={i === selected}
        className={`flex items-center gap-3 px-4 py-2 cursor-default ${i === selected ? 'bg-active' : 'hover-bg-hover'}`}
        onClick={() => setSelected(i)}
        onDoubleClick={() => openFile(r)}
      >
        <FileIcon result={r} />
        <div className="min-w-0 flex-1">
          <div className="text-sm c-primary truncate">{r.filename}</div>
          <div className="text-xs c-secondary truncate">{r.path}</div>
        </div>
      </div>
    ));
  }

  return (
    <div className="overlay-root">
      <UpdateBanner />
      {/* The drag strip lies above everything, the update banner included. */}
      <div className="absolute top-0 inset-x-0 h-2 z-50" {...DRAG_REGION} />
      <div className="px-4 pt-3 pb-2 border-b">
        <input
          ref={inputRef}
          autoFocus
          type="text"
          className="w-full bg-transparent caret-accent outline-none text-xl c-primary"
          placeholder="Search files…"
          value={query}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setQuery(e.target.value)}
        />
      </div>
      <div className="flex flex-1 min-h-0">
        <div ref={listRef} className="w-42p min-w-280 shrink-0 overflow-y-auto border-r" role="listbox" aria-label="Results">
          {list}
        </div>
        <div className="relative flex-1 min-w-0">
          <Preview result={selectedResult} />
          {showActions && selectedResult ? (
            <ActionsPanel
              result={selectedResult}
              onOpen={() => openFile(selectedResult)}
              onReveal={() => revealInFinder(selectedResult)}
              onCopyPath={() => copyPath(selectedResult)}
              onCopyFilename={() => copyFilename(selectedResult)}
              onTrash={() => moveToTrash(selectedResult)}
              onSettings={openSettings}
              onClose={() => setShowActions(false)}
            />
          ) : null}
        </div>
      </div>
      <div className="flex items-center justify-between px-4 py-1-5 text-xs border-t">
        <div className="flex items-center gap-2 min-w-0">
          <span className={`truncate c-${status.tone}`} data-testid="status">
            {status.text}
          </span>
          <button type="button" title="Settings" aria-label="Settings" className="c-tertiary" onClick={openSettings}>
            <SettingsIcon size={13} />
          </button>
        </div>
        <div className="c-secondary shrink-0">
          <Kbd>↵</Kbd> open · <Kbd>{modKey}K</Kbd> actions
        </div>
      </div>
      {toast !== null ? (
        <div className="absolute bottom-10 left-half translate-x-neg-half px-3 py-1-5 text-xs rounded shadow-lg backdrop-blur-8 bg-toast c-toast z-50" role="status">
          {toast}
        </div>
      ) : null}
    </div>
  );
}
