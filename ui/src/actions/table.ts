// The actions on a search hit, one row each: what the action menu lists (label, icon, key caps), the key that
// runs the action from the search panel and from the menu alike, what it asks of the system, and how it ends.
// The search panel runs them (`useActionRunner` in search/actions); the menu only lists them and hands the
// choice back.
import type { LucideIcon } from 'lucide-react';
import { Copy, ExternalLink, FileText, FolderOpen, Settings, Trash } from 'lucide-react';
import { invoke, openPath, revealItemInDir, writeText, type SearchResult } from '../shell';
import { hasCommand, revealLabel, revealedToast } from '../utils/platform';

export type ActionId = 'open' | 'reveal' | 'copy-path' | 'copy-name' | 'trash' | 'settings';

/** The system's caps of the Command and delete keys. */
export interface Caps {
  cmd: string;
  del: string;
}

export interface Action {
  id: ActionId;
  label: () => string;
  icon: LucideIcon;
  caps: (c: Caps) => string[];
  /** Whether a key press is this action's shortcut. */
  key: (e: KeyboardEvent) => boolean;
  /** The search panel leaves the key press to the focused element while this holds; the menu never does. */
  leaveToPage?: (field: HTMLInputElement | null) => boolean;
  /** Acts also when no hit is selected. */
  needsNoHit?: true;
  /** What the action asks of the system for the hit. */
  run: (r: SearchResult) => Promise<unknown>;
  // After the system did it, in this order: the interaction tracked, the toast shown, every hit of the same path
  // dropped from the list, the window hidden.
  track?: string;
  toast?: () => string;
  drops?: true;
  hides?: true;
  /** The status line's text before the failure's own; without it a failure is ignored. */
  failure?: string;
}

function hasTextSelection(): boolean {
  const el = document.activeElement;
  if (el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && el.selectionStart !== null)) {
    if (el.selectionStart !== el.selectionEnd) return true;
  }
  return (window.getSelection()?.toString() ?? '') !== '';
}

/** In the menu's order. */
export const ACTIONS: readonly Action[] = [
  {
    id: 'open',
    label: () => 'Open',
    icon: ExternalLink,
    caps: () => ['↵'],
    // Other modifiers do not matter, but Command+Enter reveals.
    key: (e) => e.key === 'Enter' && !hasCommand(e),
    run: (r) => openPath(r.path),
    track: 'open',
    hides: true,
    failure: 'failed to open: ',
  },
  {
    id: 'reveal',
    label: revealLabel,
    icon: FolderOpen,
    caps: ({ cmd }) => [cmd, '↵'],
    key: (e) => hasCommand(e) && e.key === 'Enter',
    run: (r) => revealItemInDir(r.path),
    track: 'finder',
    toast: revealedToast,
    hides: true,
    failure: 'failed to reveal: ',
  },
  {
    id: 'copy-path',
    label: () => 'Copy Path',
    icon: Copy,
    caps: ({ cmd }) => [cmd, 'C'],
    key: (e) => hasCommand(e) && !e.shiftKey && e.key === 'c',
    // Selected text is the system's to copy.
    leaveToPage: hasTextSelection,
    run: (r) => writeText(r.path),
    track: 'copy',
    toast: () => 'Path copied',
    failure: 'failed to copy path: ',
  },
  {
    id: 'copy-name',
    label: () => 'Copy Filename',
    icon: FileText,
    caps: ({ cmd }) => [cmd, '⇧', 'C'],
    key: (e) => hasCommand(e) && e.shiftKey && e.key.toLowerCase() === 'c',
    run: (r) => writeText(r.filename),
    track: 'copy',
    toast: () => 'Filename copied',
    failure: 'failed to copy filename: ',
  },
  {
    id: 'trash',
    label: () => 'Move to Trash',
    icon: Trash,
    caps: ({ cmd, del }) => [cmd, del],
    key: (e) => hasCommand(e) && e.key === 'Backspace',
    // In the query field the key deletes text.
    leaveToPage: (field) => field !== null && document.activeElement === field,
    run: (r) => invoke('move_to_trash', { path: r.path }),
    track: 'trash',
    toast: () => 'Moved to Trash',
    drops: true,
    failure: 'failed to trash: ',
  },
  {
    id: 'settings',
    label: () => 'Settings',
    icon: Settings,
    caps: ({ cmd }) => [cmd, ','],
    key: (e) => hasCommand(e) && e.key === ',',
    needsNoHit: true,
    run: () => invoke('open_settings'),
  },
];

export function action(id: ActionId): Action {
  return ACTIONS.find((a) => a.id === id)!;
}

/** The action whose shortcut a key press is, if any. */
export function actionForKey(e: KeyboardEvent): Action | undefined {
  return ACTIONS.find((a) => a.key(e));
}
