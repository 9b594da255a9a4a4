// Running an action of the table (actions/table) on a hit, and ending it as its row says.
import { useRef } from 'react';
import { errorText, invoke, type SearchResult } from '../shell';
import type { Action } from '../actions/table';

export interface ActionEnds {
  /** Whether the page is still drawn: answers that come later change nothing. */
  live: () => boolean;
  toast: (text: string) => void;
  dropPath: (path: string) => void;
  fail: (text: string) => void;
}

const ignore = () => {};

/** Sends the interaction of a hit; it is not waited for and its failure is ignored. */
function track(path: string, action: string) {
  invoke('track_interaction', { path, action }).catch(ignore);
}

export function hideOverlay() {
  invoke('hide_overlay').catch(ignore);
}

/** Runs an action on a hit and ends it as its row says; nothing is serialised, two quick runs run twice. */
export function useActionRunner(ends: ActionEnds): (a: Action, r: SearchResult | null) => void {
  const latest = useRef(ends);
  latest.current = ends;
  return useRef((a: Action, r: SearchResult | null) => {
    if (r === null && !a.needsNoHit) return;
    // Only an action that reads no hit runs without one.
    a.run(r as SearchResult).then(
      () => {
        const e = latest.current;
        if (!e.live() || r === null) return;
        if (a.track) track(r.path, a.track);
        if (a.toast) e.toast(a.toast());
        if (a.drops) e.dropPath(r.path);
        if (a.hides) hideOverlay();
      },
      (err) => {
        if (a.failure !== undefined) latest.current.fail(a.failure + errorText(err));
      },
    );
  }).current;
}
