import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { ActionsPanel } from './ActionsPanel';
import type { Action, ActionId } from '../actions/table';
import { hit } from '../test/fakeShell';

function draw() {
  const onRun = vi.fn<(a: Action) => void>();
  const onClose = vi.fn<() => void>();
  render(
    <div>
      <input aria-label="query" defaultValue="some text" />
      <p>outside</p>
      <ActionsPanel result={hit('plan.md')} onRun={onRun} onClose={onClose} />
    </div>,
  );
  const ran = () => onRun.mock.calls.map(([a]) => a.id);
  const highlighted = () => screen.getAllByRole('menuitem').findIndex((e) => e.getAttribute('aria-current') === 'true');
  return { onRun, onClose, ran, highlighted };
}

describe('action panel keys', () => {
  it.each([
    ['{Enter}', ['open']],
    ['{ArrowDown}{Enter}', ['reveal']],
    ['{ArrowDown}{ArrowDown}{Enter}', ['copy-path']],
    ['{ArrowDown}{ArrowDown}{Meta>}{Enter}{/Meta}', ['reveal']],
    ['{ArrowDown>5/}{Enter}', ['settings']],
    ['{ArrowDown>6/}{Enter}', ['settings']],
    ['{ArrowUp}{Enter}', ['open']],
    ['{Control>}{Shift>}C{/Shift}{/Control}', ['copy-name']],
    ['{Meta>}c{/Meta}', ['copy-path']],
    ['{Meta>}{Backspace}{/Meta}', ['trash']],
    ['{Control>},{/Control}', ['settings']],
    ['{Escape}', []],
  ] as [string, ActionId[]][])('%s runs %j once and closes', async (keys, expected) => {
    const user = userEvent.setup();
    const { onClose, ran } = draw();
    await user.keyboard(keys);
    expect(ran()).toEqual(expected);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('moves the highlight between Open and Settings and stops at both ends', async () => {
    const user = userEvent.setup();
    const { onClose, highlighted } = draw();
    expect(highlighted()).toBe(0);
    await user.keyboard('{ArrowUp}');
    expect(highlighted()).toBe(0);
    await user.keyboard('{ArrowDown>7/}');
    expect(highlighted()).toBe(5);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('copies the path on Command+C even with text selected, and leaves other keys alone', async () => {
    const user = userEvent.setup();
    const { onRun, ran } = draw();
    const field = screen.getByLabelText('query') as HTMLInputElement;
    field.focus();
    field.setSelectionRange(0, 4);
    await user.keyboard('{Meta>}c{/Meta}');
    expect(ran()).toEqual(['copy-path']);
    onRun.mockClear();
    await user.keyboard('x');
    expect(ran()).toEqual([]);
  });

  it('stops Escape from travelling on; other handled keys go on with their default suppressed', () => {
    draw();
    const seen: string[] = [];
    const onWindow = (e: KeyboardEvent) => seen.push(`${e.key}:${e.defaultPrevented}`);
    window.addEventListener('keydown', onWindow);
    fireEvent.keyDown(screen.getByLabelText('query'), { key: 'Escape' });
    fireEvent.keyDown(screen.getByLabelText('query'), { key: 'ArrowDown' });
    window.removeEventListener('keydown', onWindow);
    expect(seen).toEqual(['ArrowDown:true']);
  });
});

describe('action panel mouse', () => {
  it('closes on a press outside, not on one inside, highlights on hover and runs a clicked action', async () => {
    const user = userEvent.setup();
    const { onClose, ran, highlighted } = draw();
    await user.click(screen.getByText('plan.md'));
    expect(onClose).not.toHaveBeenCalled();
    await user.hover(screen.getByText('Move to Trash'));
    expect(highlighted()).toBe(4);
    await user.click(screen.getByText('Copy Filename'));
    expect(ran()).toEqual(['copy-name']);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('key caps', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Ctrl', 'Backspace', 'Show in File Manager'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', '⌘', '⌫', 'Reveal in Finder'],
  ])('on %s read %s and %s (the key that trashes), and reveal reads as the system names it', (ua, cmd, del, reveal) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    draw();
    const caps = (label: string) =>
      [...screen.getByText(label).closest('button')!.querySelectorAll('kbd')].map((k) => k.textContent);
    expect(caps('Open')).toEqual(['↵']);
    expect(caps(reveal)).toEqual([cmd, '↵']);
    expect(caps('Copy Filename')).toEqual([cmd, '⇧', 'C']);
    expect(caps('Move to Trash')).toEqual([cmd, del]);
    expect(caps('Settings')).toEqual([cmd, ',']);
  });
});
