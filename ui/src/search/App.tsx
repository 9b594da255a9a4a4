// The search panel: the query field, the result list with its preview, the keys and actions on a hit, the status
// line, toasts, and the offer to index the home folder while the engine indexes nothing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Settings as SettingsIcon } from 'lucide-react';
import { DRAG_REGION, listen, type SearchResult } from '../shell';
import { useMounted } from '../hooks/useMounted';
import { ActionsPanel, isHandledByActionsPanel } from '../components/ActionsPanel';
import { Kbd } from '../components/Kbd';
import { Preview } from '../components/Preview';
import { UpdateBanner } from '../components/UpdateBanner';
import { hasCommand, isMacUserAgent } from '../components/platform';
import { action, actionForKey, hideOverlay, useActionRunner } from './actions';
import { Onboarding, useOnboarding } from './Onboarding';
import { ResultList } from './ResultList';
import { useSearch } from './useSearch';

export const TOAST_MS = 1200;
export const FOCUS_DELAY_MS = 50;

export default function App() {
  const modKey = isMacUserAgent() ? '⌘' : 'Ctrl+';
  const mounted = useMounted();
  const search = useSearch();
  const { query, setQuery, startOver, results, selected, setSelected, selectedResult, status } = search;
  const [toast, setToast] = useState<string | null>(null);
  const [showActions, setShowActions] = useState(false);
  const wasHiddenRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const focusField = () => inputRef.current?.focus();
  const onboarding = useOnboarding(search.setError, focusField);

  // A toast's timer is neither restarted nor cancelled by a later toast.
  const flashToast = useCallback(
    (text: string) => {
      setToast(text);
      setTimeout(() => {
        if (mounted.current) setToast(null);
      }, TOAST_MS);
    },
    [mounted],
  );

  const run = useActionRunner({
    live: () => mounted.current,
    toast: flashToast,
    dropPath: search.dropPath,
    fail: search.setError,
  });
  const openFile = (r: SearchResult) => run(action('open'), r);
  const openSettings = () => run(action('settings'), null);

  // The key rules read the state of the latest drawing.
  const keyState = useRef({ results, selected, selectedResult, showActions });
  keyState.current = { results, selected, selectedResult, showActions };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const st = keyState.current;
      if (st.showActions || isHandledByActionsPanel(e)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        hideOverlay();
      } else if (e.key === 'Tab' || (hasCommand(e) && e.key === 'k')) {
        e.preventDefault();
        if (st.selectedResult) setShowActions(true);
      } else if (e.key === 'ArrowDown') {
        e.preventDefault();
        // An empty list has no index to move to; the selection stays at the first place.
        if (st.results.length > 0) setSelected(Math.min(st.selected + 1, st.results.length - 1));
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        setSelected(Math.max(st.selected - 1, 0));
      } else {
        // Every action's shortcut: each one's condition failing leaves the key to the focused element.
        const a = actionForKey(e);
        if (!a || (!st.selectedResult && !a.needsNoHit) || a.leaveToPage?.(inputRef.current)) return;
        e.preventDefault();
        run(a, st.selectedResult);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [run, setSelected]);

  // Window notifications: start afresh on the first focus after a hide; focus the field shortly after each focus.
  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const startAfresh = () => {
      wasHiddenRef.current = false;
      startOver();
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
  }, [startOver, setSelected]);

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
        <ResultList
          results={results}
          selected={selected}
          loading={search.loading}
          query={query}
          onboarding={
            onboarding.needsOnboarding === true ? (
              <Onboarding
                indexingProgress={onboarding.indexingProgress}
                onIndexHome={() => void onboarding.startIndexing()}
                onChooseFolders={openSettings}
              />
            ) : null
          }
          onSelect={setSelected}
          onOpen={openFile}
        />
        <div className="relative flex-1 min-w-0">
          <Preview result={selectedResult} />
          {showActions && selectedResult ? (
            <ActionsPanel
              result={selectedResult}
              onRun={(a) => run(a, selectedResult)}
              onClose={() => setShowActions(false)}
            />
          ) : null}
        </div>
      </div>
      <div className="flex items-center justify-between px-4 py-1-5 text-xs border-t">
        <div className="flex items-center gap-2 min-w-0">
          {/* A failure's text is shown whole, over as many lines as it needs: it is often the only clue to what
              went wrong. The figures fit on one line. */}
          <span className={`${status.tone === 'error' ? 'whitespace-pre-wrap' : 'truncate'} c-${status.tone}`} data-testid="status">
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
