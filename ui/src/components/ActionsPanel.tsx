// The menu of actions for the selected hit, laid over the preview. It performs nothing itself: every action is
// an operation of the search panel, and each one closes the menu at once.
import { useLayoutEffect, useRef, useState } from 'react';
import type { SearchResult } from '../shell';
import { ACTIONS, actionForKey, type Action } from '../actions/table';
import { hasCommand, isMacUserAgent } from '../utils/platform';
import { FileName } from './FileName';

export interface ActionsPanelProps {
  result: SearchResult;
  /** Runs an action on the selected hit. */
  onRun: (a: Action) => void;
  onClose: () => void;
}

// Key presses that this panel has handled; the search panel's own key rules leave them alone, also after the
// panel has closed on them.
const handled = new WeakSet<Event>();

export function isHandledByActionsPanel(e: Event): boolean {
  return handled.has(e);
}

export function ActionsPanel(props: ActionsPanelProps) {
  const mac = isMacUserAgent();
  // Off the Mac the Command key is Control: the web view reports the Super key with neither flag set. The trash key
  // is Backspace on every system; only the Mac's keyboard draws it as ⌫.
  const caps = { cmd: mac ? '⌘' : 'Ctrl', del: mac ? '⌫' : 'Backspace' };
  const [highlight, setHighlight] = useState(0);
  const boxRef = useRef<HTMLDivElement>(null);

  // The listeners read the latest props and highlight through a ref, so they are set up once per drawing.
  const latest = useRef({ highlight, onRun: props.onRun, onClose: props.onClose });
  latest.current = { highlight, onRun: props.onRun, onClose: props.onClose };

  // In force from the moment the panel is on screen, so that no key press slips past it.
  useLayoutEffect(() => {
    const run = (a: Action) => {
      latest.current.onRun(a);
      latest.current.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      const { highlight: h, onClose } = latest.current;
      let act: (() => void) | null = null;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        handled.add(e);
        onClose();
        return;
      } else if (e.key === 'ArrowDown') {
        act = () => setHighlight((i) => Math.min(i + 1, ACTIONS.length - 1));
      } else if (e.key === 'ArrowUp') {
        act = () => setHighlight((i) => Math.max(i - 1, 0));
      } else {
        // Enter runs the highlighted action; every other shortcut its own, whatever is highlighted.
        const a = e.key === 'Enter' && !hasCommand(e) ? ACTIONS[h] : actionForKey(e);
        if (a) act = () => run(a);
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
    <div ref={boxRef} className="absolute right-3 bottom-10 w-rows rounded-lg shadow-xl z-50 overflow-hidden bg-secondary border" role="menu" aria-label="Actions">
      <div className="w-given px-3 py-2 text-xs font-medium c-tertiary border-b truncate">
        <FileName text={props.result.filename} />
      </div>
      <div className="py-1">
        {ACTIONS.map((a, i) => {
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
                props.onRun(a);
                props.onClose();
              }}
            >
              <Icon size={14} className="c-secondary shrink-0" />
              <span className="flex-1 min-w-0 text-left truncate">{a.label()}</span>
              <span className="flex gap-0-5 shrink-0">
                {a.caps(caps).map((k, j) => (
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
