// The search itself: the query as typed, the request cycle that follows it once typing pauses, the listed hits
// with the figures of the last accepted answer, the selection, and the text of the status line.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { errorText, invoke, type SearchResponse, type SearchResult } from '../shell';
import { useSettle } from '../hooks/useDebounced';
import { useMounted } from '../hooks/useMounted';

export const LIMIT = 30;
export const RECENT_LIMIT = 20;
export const DEBOUNCE_MS = 200;
/**
 * How long after a new answer the preview follows its selected hit: the rows come first, on a frame of their own,
 * and the preview of the new first hit a moment later. Drawn together, the rows wait for the preview's frame.
 */
export const PREVIEW_FOLLOW_MS = 100;

/** Whether a trimmed query asks for recent files: fewer than two UTF-16 code units. */
export function isRecentQuery(trimmed: string): boolean {
  return trimmed.length < 2;
}

/** The request that a query as typed makes: the recent files, or a search for its trimmed text. */
export function requestOf(query: string): string {
  const trimmed = query.trim();
  return isRecentQuery(trimmed) ? 'recent' : `search:${trimmed}`;
}

/** Someone waiting for the answer to a request: given its hits, or none when it failed or was given up. */
interface Waiter {
  request: string;
  done: (hits: SearchResult[] | null) => void;
}

export interface StatusState {
  error: string | null;
  loading: boolean;
  totalResults: number | null;
  elapsedMs: number | null;
  mode: string;
}

export function statusText(s: StatusState): { text: string; tone: 'error' | 'tertiary' | 'secondary' } {
  if (s.error !== null) return { text: s.error, tone: 'error' };
  if (s.loading) return { text: 'searching…', tone: 'tertiary' };
  if (s.totalResults === null) return { text: 'loading…', tone: 'tertiary' };
  const label =
    s.mode === 'recent' ? 'recent' : `${s.totalResults} result${s.totalResults === 1 ? '' : 's'}`;
  return { text: `${label} · ${s.elapsedMs}ms`, tone: 'secondary' };
}

export function useSearch() {
  const mounted = useMounted();
  const [query, setQueryNow] = useState('');
  const [results, setResults] = useState<SearchResult[]>([]);
  const [elapsedMs, setElapsedMs] = useState<number | null>(null);
  const [totalResults, setTotalResults] = useState<number | null>(null);
  const [mode, setMode] = useState('idle');
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelectedNow] = useState(0);
  // The answers drawn so far, and the number of the one the preview has followed: after a new answer the preview
  // keeps the hit it shows until `PREVIEW_FOLLOW_MS` have passed or the selection is moved.
  const [answers, setAnswers] = useState(0);
  const [previewFollows, setPreviewFollows] = useState(0);
  const answersRef = useRef(0);
  const previewedRef = useRef<SearchResult | null>(null);
  const requestIdRef = useRef(0);
  // The request whose answer the list holds (null before the first one), as drawn and as of now: an answer may be
  // taken before it is drawn.
  const [answered, setAnswered] = useState<string | null>(null);
  const answeredRef = useRef<{ request: string; hits: SearchResult[] } | null>(null);
  const queryRef = useRef('');
  const waitersRef = useRef<Waiter[]>([]);
  // The paths trashed since the panel last started afresh. The engine may still list them for a while (in an
  // answer already on its way, or in one to the query that is still being typed), and a file that the user has
  // just trashed must not come back into the list.
  const droppedRef = useRef(new Set<string>());
  const withoutDropped = useCallback((list: SearchResult[]) => {
    const dropped = droppedRef.current;
    return dropped.size === 0 ? list : list.filter((x) => !dropped.has(x.path));
  }, []);

  /** Hands the hits (or none) to those waiting for the requests that `which` picks, and forgets them. */
  const settleWaiters = useCallback((which: (request: string) => boolean, hits: SearchResult[] | null) => {
    const all = waitersRef.current;
    waitersRef.current = all.filter((w) => !which(w.request));
    for (const w of all) if (which(w.request)) w.done(hits);
  }, []);

  // The settled query as last sent, and the path of the selected hit as last drawn, for a request that asks again.
  const sentRef = useRef(query);
  const selectedPathRef = useRef<string | null>(null);
  selectedPathRef.current = results[selected]?.path ?? null;

  // One request of the cycle; only the latest number may show. An answer to the same query asked again keeps
  // the selection on the hit it was on, where the new list still holds it: the list may be refreshed under a
  // user who has moved down to a row and is about to act on it.
  const send = useCallback(
    (settled: string, keepSelection: boolean) => {
      const trimmed = settled.trim();
      const asked = requestOf(settled);
      const id = ++requestIdRef.current;
      sentRef.current = settled;
      setLoading(true);
      setError(null);
      const request: Promise<SearchResponse> = isRecentQuery(trimmed)
        ? invoke('get_recent_files', { limit: RECENT_LIMIT })
        : invoke('search', { query: trimmed, limit: LIMIT, noSemantic: true });
      request
        .then((r) => {
          if (!mounted.current || id !== requestIdRef.current) return;
          const was = keepSelection ? selectedPathRef.current : null;
          const hits = withoutDropped(r.results);
          answeredRef.current = { request: asked, hits };
          const answer = ++answersRef.current;
          // The answer is drawn from here, not after a turn of the page's scheduler: its rows are what the person
          // is waiting for.
          flushSync(() => {
            setResults(hits);
            setElapsedMs(r.elapsed_ms);
            setTotalResults(r.total_results);
            setMode(r.mode);
            setSelectedNow(was === null ? 0 : Math.max(0, hits.findIndex((x) => x.path === was)));
            setAnswered(asked);
            setAnswers(answer);
            setLoading(false);
          });
          settleWaiters((w) => w === asked, hits);
        })
        .catch((e) => {
          if (!mounted.current || id !== requestIdRef.current) return;
          answeredRef.current = { request: asked, hits: [] };
          const answer = ++answersRef.current;
          flushSync(() => {
            setError(errorText(e));
            setResults([]);
            setAnswered(asked);
            setAnswers(answer);
            setLoading(false);
          });
          settleWaiters((w) => w === asked, null);
        });
    },
    [mounted, withoutDropped, settleWaiters],
  );

  // Every change of the settled query asks again. The request goes out from the typing pause's own timer (or at
  // once, for `whenAnswered`): waiting for the page to draw the settled query first would only delay the answer.
  const settleNow = useSettle(query, DEBOUNCE_MS, (settled) => send(settled, false));
  // The page's first request, for the empty field, goes out at once.
  useEffect(() => send(sentRef.current, false), [send]);

  /** Asks again for the settled query, as a new request: the engine's index has changed under the listed answer. */
  const refresh = useCallback(() => send(sentRef.current, true), [send]);

  /** The query as typed. Those waiting for the answer to another request give up: the person has moved on. */
  const setQuery = useCallback(
    (text: string) => {
      queryRef.current = text;
      const request = requestOf(text);
      settleWaiters((w) => w !== request, null);
      setQueryNow(text);
    },
    [settleWaiters],
  );

  /**
   * The hits of the answer to the query as typed now: at once when it has been taken, else when it comes (its
   * request is sent at once, without the typing pause). None when it fails, when the query changes to another
   * request first, or when the waiting is given up (`giveUpWaiting`).
   */
  const whenAnswered = useCallback((): Promise<SearchResult[] | null> => {
    const request = requestOf(queryRef.current);
    const taken = answeredRef.current;
    if (taken?.request === request) return Promise.resolve(withoutDropped(taken.hits));
    settleNow(queryRef.current);
    return new Promise((done) => waitersRef.current.push({ request, done }));
  }, [settleNow, withoutDropped]);

  const giveUpWaiting = useCallback(() => settleWaiters(() => true, null), [settleWaiters]);

  /** Selects a row; the preview shows it at once, also right after a new answer. */
  const setSelected = useCallback((index: number) => {
    setPreviewFollows(answersRef.current);
    setSelectedNow(index);
  }, []);

  // The preview follows a new answer once its rows have had their frame.
  useEffect(() => {
    if (previewFollows === answers) return;
    const t = setTimeout(() => setPreviewFollows(answers), PREVIEW_FOLLOW_MS);
    return () => clearTimeout(t);
  }, [answers, previewFollows]);
  const selectedResult = (results[selected] ?? null) as SearchResult | null;
  const previewResult = previewFollows === answers ? selectedResult : previewedRef.current;
  useLayoutEffect(() => {
    previewedRef.current = previewResult;
  });

  const resultsRef = useRef(results);
  resultsRef.current = results;

  /** Drops every hit of a path (a trashed file); the selection stays in place or moves up to the new last row. */
  const dropPath = useCallback((path: string) => {
    droppedRef.current.add(path);
    const next = withoutDropped(resultsRef.current);
    setResults(next);
    setSelectedNow((s) => Math.max(0, Math.min(s, next.length - 1)));
  }, [withoutDropped]);

  /** An empty query, for a panel shown anew: the engine's answers are taken as they come again. */
  const startOver = useCallback(() => {
    droppedRef.current = new Set();
    giveUpWaiting();
    setQuery('');
  }, [giveUpWaiting, setQuery]);

  return {
    query,
    setQuery,
    startOver,
    results,
    loading,
    selected,
    setSelected,
    /** The hit that Enter, the keys and the actions act on. */
    selectedResult,
    /**
     * The hit the preview shows: the selected one, but for a moment after a new answer still the one shown before
     * it (never acted on: everything acts on `selectedResult`).
     */
    previewResult,
    /** Whether the listed hits are the answer to the query as typed (not to an earlier one, nor still to come). */
    answersQuery: answered !== null && answered === requestOf(query),
    whenAnswered,
    giveUpWaiting,
    setError,
    dropPath,
    refresh,
    status: statusText({ error, loading, totalResults, elapsedMs, mode }),
  };
}
