// The search panel: the query field, the result list with its preview, the keys and actions on a hit, the status
// line, toasts, and the offer to index the home folder while the engine indexes nothing.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Settings as SettingsIcon } from 'lucide-react';
import { DRAG_REGION, listen, type SearchResult } from '../shell';
import { useMounted } from '../hooks/useMounted';
import { ActionsPanel, isHandledByActionsPanel } from '../components/ActionsPanel';
import { Kbd } from '../components/Kbd';
import { Preview } from '../components/Preview';
import { UpdateBanner } from '../components/UpdateBanner';
import { hasCommand, isMacUserAgent } from '../utils/platform';
import { action, actionForKey, type Action } from '../actions/table';
import { hideOverlay, useActionRunner } from './actions';
import { Onboarding, useOnboarding } from './Onboarding';
import { ResultList } from './ResultList';
import { useSearch } from './useSearch';

export const TOAST_MS = 1200;
export const FOCUS_DELAY_MS = 50;

/** Whether a key press types or edits text: a printable key, Backspace and the keys that edit or move in a line. */
function isTyping(e: KeyboardEvent): boolean {
  if (e.altKey) return false;
  if (e.ctrlKey || e.metaKey) return ['a', 'v', 'x', 'z'].includes(e.key.toLowerCase());
  return [...e.key].length === 1 || EDITING_KEYS.includes(e.key);
}
const EDITING_KEYS = ['Backspace', 'Delete', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'Dead'];

export default function App() {
  const modKey = isMacUserAgent() ? '⌘' : 'Ctrl+';
  const mounted = useMounted();
  const search = useSearch();
  const { query, setQuery, startOver, results, selected, setSelected, selectedResult, status } = search;
  const [toast, setToast] = useState<string | null>(null);
  const [showActions, setShowActions] = useState(false);
  const wasHiddenRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const offerRef = useRef<HTMLDivElement>(null);
  // A row was picked with the pointer since the person last typed: the keys are meant for that row, although the
  // query field keeps the keyboard focus.
  const rowPickedRef = useRef(false);
  const focusField = () => inputRef.current?.focus();
  const onboarding = useOnboarding(search.setError, focusField, search.refresh);
  // The offer takes the list's place: no hit is listed, and none is acted on.
  const offerShown = onboarding.needsOnboarding === true;
  const actionable = offerShown ? null : selectedResult;
  // Nothing can be acted on without a hit: the action panel goes, and the keys are the search panel's again.
  const actionsOpen = showActions && actionable !== null;
  useEffect(() => {
    if (showActions && actionable === null) setShowActions(false);
  }, [showActions, actionable]);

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
  const keyState = useRef({ results, selected, actionable, actionsOpen, offerShown, answersQuery: search.answersQuery });
  keyState.current = { results, selected, actionable, actionsOpen, offerShown, answersQuery: search.answersQuery };

  // What a key or a menu choice does to a hit acts on the query as typed: on the selected row when the list is
  // its answer (or when the person picked that row with the pointer after typing), else on the first hit of its
  // answer once that comes, never on rows listed for another query. Nothing happens when that answer has no hit,
  // or when the person has moved on before it came (typed on, pressed Escape, hid the panel).
  const { whenAnswered } = search;
  const onHit = useCallback(
    (act: (r: SearchResult) => void) => {
      const st = keyState.current;
      if (st.answersQuery || rowPickedRef.current) {
        if (st.actionable) act(st.actionable);
        return;
      }
      void whenAnswered().then((hits) => {
        if (mounted.current && hits && hits.length > 0 && !keyState.current.offerShown) act(hits[0]);
      });
    },
    [whenAnswered, mounted],
  );
  const runOnHit = useCallback(
    (a: Action) => {
      // An action that reads no hit needs no answer.
      if (a.needsNoHit) run(a, keyState.current.actionable);
      else onHit((r) => run(a, r));
    },
    [onHit, run],
  );

  // While the offer is shown, Tab and the arrows move the keyboard focus between the query field and the offer's
  // buttons (Tab round, the arrows up to either end); Enter and Space press a focused button as usual.
  const moveAroundOffer = (step: 1 | -1, round: boolean) => {
    const stops: HTMLElement[] = [
      ...(inputRef.current ? [inputRef.current] : []),
      ...(offerRef.current?.querySelectorAll<HTMLElement>('button') ?? []),
    ];
    if (stops.length === 0) return;
    const at = Math.max(0, stops.indexOf(document.activeElement as HTMLElement));
    const next = round ? (at + step + stops.length) % stops.length : Math.min(Math.max(at + step, 0), stops.length - 1);
    stops[next].focus();
  };
  const moveAroundOfferRef = useRef(moveAroundOffer);
  moveAroundOfferRef.current = moveAroundOffer;

  const { giveUpWaiting } = search;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const st = keyState.current;
      if (st.actionsOpen || isHandledByActionsPanel(e)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        giveUpWaiting();
        hideOverlay();
      } else if (st.offerShown && (e.key === 'Tab' || e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
        e.preventDefault();
        const back = e.key === 'ArrowUp' || (e.key === 'Tab' && e.shiftKey);
        moveAroundOfferRef.current(back ? -1 : 1, e.key === 'Tab');
      } else if (e.key === 'Tab' || (hasCommand(e) && e.key === 'k')) {
        e.preventDefault();
        if (!st.offerShown) onHit(() => setShowActions(true));
      } else if (e.key === 'ArrowDown') {
        e.preventDefault();
        // An empty list has no index to move to; the selection stays at the first place.
        if (st.results.length > 0) setSelected(Math.min(st.selected + 1, st.results.length - 1));
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        setSelected(Math.max(st.selected - 1, 0));
      } else {
        // Every action's shortcut: each one's condition failing leaves the key to the focused element. While the
        // offer is shown no hit is listed, and Enter is a focused button's. After a row was picked the keys are
        // meant for it, not for the query field that kept the focus.
        const a = actionForKey(e);
        if (!a || (st.offerShown && !a.needsNoHit)) return;
        if (a.leaveToPage?.(rowPickedRef.current ? null : inputRef.current)) return;
        // The list on screen answers the query: the rule's condition is that a row is selected. Else the answer is
        // still to come, and the action waits for its first hit.
        if ((st.answersQuery || rowPickedRef.current) && !st.actionable && !a.needsNoHit) return;
        e.preventDefault();
        runOnHit(a);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [run, setSelected, onHit, runOnHit, giveUpWaiting]);

  // Typing always goes to the query: a printable key, Backspace or an editing key pressed while the keyboard focus
  // is elsewhere in the panel (a clicked link or text of the preview, a button) takes the focus back to the query
  // field, with the caret at the end of its text, before the key acts there. Space stays a focused button's.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isTyping(e)) return;
      rowPickedRef.current = false;
      const field = inputRef.current;
      const focused = document.activeElement;
      if (!field || focused === field) return;
      if (e.key === ' ' && focused instanceof HTMLButtonElement) return;
      field.focus();
      if (hasCommand(e) && e.key.toLowerCase() === 'a') {
        // Select all means the query, never the page's text.
        e.preventDefault();
        field.select();
      } else {
        field.setSelectionRange(field.value.length, field.value.length);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // Window notifications: start afresh on the first focus after a hide; focus the field shortly after each focus.
  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const startAfresh = () => {
      wasHiddenRef.current = false;
      rowPickedRef.current = false;
      startOver();
      setSelected(0);
      setShowActions(false);
    };
    // Nothing waiting for an answer acts once the panel is gone.
    const offHidden = listen('window:hidden', () => {
      wasHiddenRef.current = true;
      giveUpWaiting();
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
  }, [startOver, setSelected, giveUpWaiting]);

  // Drawn anew only when the previewed hit changes, not at each key typed into the field.
  const { previewResult } = search;
  const preview = useMemo(() => <Preview result={previewResult} />, [previewResult]);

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
          onMouseDown={() => {
            rowPickedRef.current = false;
          }}
        />
      </div>
      <div className="grid grid-band flex-1 min-h-0">
        <ResultList
          results={results}
          selected={selected}
          loading={search.loading}
          query={query}
          onboarding={
            offerShown ? (
              <div ref={offerRef} className="h-full">
                <Onboarding
                  indexingProgress={onboarding.indexingProgress}
                  failure={onboarding.failure}
                  onIndexHome={() => void onboarding.startIndexing()}
                  onChooseFolders={openSettings}
                />
              </div>
            ) : null
          }
          onSelect={(i) => {
            // The row is selected and the query field keeps the keyboard focus: typing goes on there.
            rowPickedRef.current = true;
            setSelected(i);
            focusField();
          }}
          onOpen={openFile}
        />
        <div className="relative min-w-0">
          {preview}
          {actionsOpen && actionable ? (
            <ActionsPanel result={actionable} onRun={runOnHit} onClose={() => setShowActions(false)} />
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
