// The menu of actions for the selected hit, laid over the preview. It performs nothing itself: every action is
// an operation of the search panel, and each one closes the menu at once.
import { useLayoutEffect, useRef, useState } from 'react';
import type { LucideIcon } from 'lucide-react';
import { Copy, ExternalLink, FileText, FolderOpen, Settings, Trash } from 'lucide-react';
import type { SearchResult } from '../shell';
import { hasCommand, isMacUserAgent, revealLabel } from './platform';

export interface ActionsPanelProps {
  result: SearchResult;
  onOpen: () => void;
  onReveal: () => void;
  onCopyPath: () => void;
  onCopyFilename: () => void;
  onTrash: () => void;
  onSettings: () => void;
  onClose: () => void;
}

interface Action {
  id: string;
  label: string;
  icon: LucideIcon;
  shortcut: string[];
  handler: () => void;
}

// Key presses that this panel has handled; the search panel's own key rules leave them alone, also after the
// panel has closed on them.
const handled = new WeakSet<Event>();

export function isHandledByActionsPanel(e: Event): boolean {
  return handled.has(e);
}

export function ActionsPanel(props: ActionsPanelProps) {
  const mac = isMacUserAgent();
  // Off the Mac the Command key is Control: the web view reports the Super key with neither flag set.
  const cmd = mac ? '⌘' : 'Ctrl';
  const del = mac ? '⌫' : 'Del';
  const actions: Action[] = [
    { id: 'open', label: 'Open', icon: ExternalLink, shortcut: ['↵'], handler: props.onOpen },
    { id: 'reveal', label: revealLabel(), icon: FolderOpen, shortcut: [cmd, '↵'], handler: props.onReveal },
    { id: 'copy-path', label: 'Copy Path', icon: Copy, shortcut: [cmd, 'C'], handler: props.onCopyPath },
    { id: 'copy-name', label: 'Copy Filename', icon: FileText, shortcut: [cmd, '⇧', 'C'], handler: props.onCopyFilename },
    { id: 'trash', label: 'Move to Trash', icon: Trash, shortcut: [cmd, del], handler: props.onTrash },
    { id: 'settings', label: 'Settings', icon: Settings, shortcut: [cmd, ','], handler: props.onSettings },
  ];
  const [highlight, setHighlight] = useState(0);
  const boxRef = useRef<HTMLDivElement>(null);

  // The listeners read the latest props and highlight through a ref, so they are set up once per drawing.
  const latest = useRef({ actions, highlight, onClose: props.onClose });
  latest.current = { actions, highlight, onClose: props.onClose };

  // In force from the moment the panel is on screen, so that no key press slips past it.
  useLayoutEffect(() => {
    const run = (handler: () => void) => {
      handler();
      latest.current.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      const { actions: list, highlight: h, onClose } = latest.current;
      const command = hasCommand(e);
      const byId = (id: string) => list.find((a) => a.id === id)!.handler;
      let act: (() => void) | null = null;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        handled.add(e);
        onClose();
        return;
      } else if (e.key === 'ArrowDown') {
        act = () => setHighlight((i) => Math.min(i + 1, list.length - 1));
      } else if (e.key === 'ArrowUp') {
        act = () => setHighlight((i) => Math.max(i - 1, 0));
      } else if (command && e.key === 'Enter') {
        act = () => run(byId('reveal'));
      } else if (e.key === 'Enter') {
        act = () => run(list[h].handler);
      } else if (command && e.shiftKey && e.key.toLowerCase() === 'c') {
        act = () => run(byId('copy-name'));
      } else if (command && !e.shiftKey && e.key === 'c') {
        act = () => run(byId('copy-path'));
      } else if (command && e.key === 'Backspace') {
        act = () => run(byId('trash'));
      } else if (command && e.key === ',') {
        act = () => run(byId('settings'));
      }
      if (!act) return;
      e.preventDefault();
      handled.add(e);
      act();
    };
    const onMouse = (e: MouseEvent) => {
      if (boxRef.current && e.target instanceof Node && !boxRef.current.contains(e.target)) latest.current.onClose();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onMouse, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onMouse, true);
    };
  }, []);

  return (
    <div ref={boxRef} className="absolute right-3 bottom-10 w-64 rounded-lg shadow-xl z-50 overflow-hidden bg-secondary border" role="menu" aria-label="Actions">
      <div className="px-3 py-2 text-xs font-medium c-tertiary border-b truncate">{props.result.filename}</div>
      <div className="py-1">
        {actions.map((a, i) => {
          const Icon = a.icon;
          return (
            <button
              key={a.id}
              type="button"
              role="menuitem"
              data-action={a.id}
              aria-current={i === highlight ? 'true' : undefined}
              className={`w-full flex items-center gap-2-5 px-3 py-1-5 text-sm c-primary transition-colors ${i === highlight ? 'bg-active' : ''}`}
              onMouseEnter={() => setHighlight(i)}
              onClick={() => {
                a.handler();
                props.onClose();
              }}
            >
              <Icon size={14} className="c-secondary shrink-0" />
              <span className="flex-1 text-left">{a.label}</span>
              <span className="flex gap-0-5">
                {a.shortcut.map((k, j) => (
                  <kbd key={j} className="inline-block px-1 text-10 rounded bg-kbd border border-kbd c-secondary">
                    {k}
                  </kbd>
                ))}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
