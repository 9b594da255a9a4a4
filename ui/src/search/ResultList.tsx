// The result column: the onboarding offer when there is one, a line when there is nothing to list, else one row
// per hit in the engine's order. The selected row is kept in view.
import { useLayoutEffect, useMemo, useRef, type ReactNode } from 'react';
import type { SearchResult } from '../shell';
import { FileIcon } from '../components/FileIcon';
import { FileName } from '../components/FileName';

export function ResultList(props: {
  results: SearchResult[];
  selected: number;
  loading: boolean;
  /** The query field's live text. */
  query: string;
  /** Shown in place of the list, whatever it holds. */
  onboarding: ReactNode | null;
  onSelect: (index: number) => void;
  onOpen: (r: SearchResult) => void;
}) {
  const { results, selected } = props;
  const listRef = useRef<HTMLDivElement>(null);
  // The rows are drawn anew only when the hits or the selection change, not at each key typed into the field.
  const handlers = useRef({ onSelect: props.onSelect, onOpen: props.onOpen });
  handlers.current = { onSelect: props.onSelect, onOpen: props.onOpen };
  const rows = useMemo(
    () =>
      results.map((r, i) => (
        <div
          key={`${i}:${r.path}`}
          data-index={i}
          role="option"
          aria-selected={i === selected}
          className={`flex items-center gap-3 px-4 py-2 cursor-default ${i === selected ? 'bg-active' : 'hover-bg-hover'}`}
          // A press on a row leaves the keyboard focus where it is (in the query field).
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => handlers.current.onSelect(i)}
          onDoubleClick={() => handlers.current.onOpen(r)}
        >
          <FileIcon result={r} />
          <div className="min-w-0 flex-1">
            <div className="text-sm c-primary truncate">
              <FileName text={r.filename} />
            </div>
            <div className="text-xs c-secondary truncate">
              <FileName text={r.path} />
            </div>
          </div>
        </div>
      )),
    [results, selected],
  );

  // Only a change of the selection scrolls, and no further than it needs; a new list alone scrolls nothing.
  useLayoutEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  let content;
  if (props.onboarding !== null) {
    content = props.onboarding;
  } else if (results.length === 0 && !props.loading) {
    content = (
      <div className="h-full flex items-center justify-center text-sm c-tertiary">
        {props.query.trim() !== '' ? 'No results found' : 'Start typing to search'}
      </div>
    );
  } else {
    content = rows;
  }

  return (
    <div ref={listRef} className="overflow-y-auto border-r" role="listbox" aria-label="Results">
      {content}
    </div>
  );
}
