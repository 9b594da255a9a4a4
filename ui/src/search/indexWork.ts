// The news of the index work that the native side sends every window, as the search panel follows it: the end of
// a sync (the background's first sync of an empty index, its periodic ones, the user's own) may have changed what
// a query finds and which folders the engine indexes.
import { useEffect, useRef } from 'react';
import { listen } from '../shell';

export const INDEX_SYNC_EVENT = 'index-sync';
export const INDEX_PROGRESS_EVENT = 'index-progress';

/** What a piece of news says of the work: none while it begins, else whether it ended well. */
export function endOfIndexWork(event: string, payload: unknown): 'complete' | 'failed' | null {
  if (typeof payload !== 'string') return null;
  if (event === INDEX_SYNC_EVENT) {
    if (payload === 'syncing') return null;
    return payload === 'complete' ? 'complete' : 'failed';
  }
  if (event === INDEX_PROGRESS_EVENT) {
    if (payload === 'Starting initial sync...') return null;
    return payload === 'Initial sync complete' ? 'complete' : 'failed';
  }
  return null;
}

/** Calls `onEnded` each time index work ends, with whether it ended well, for the life of the component. */
export function useIndexWorkEnded(onEnded: (complete: boolean) => void) {
  const handler = useRef(onEnded);
  handler.current = onEnded;
  useEffect(() => {
    const follow = (event: string) => (payload: unknown) => {
      const end = endOfIndexWork(event, payload);
      if (end !== null) handler.current(end === 'complete');
    };
    const offs = [INDEX_SYNC_EVENT, INDEX_PROGRESS_EVENT].map((e) => listen(e, follow(e)));
    return () => offs.forEach((off) => off());
  }, []);
}
