import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App';
import { PREVIEW_FOLLOW_MS, statusText } from './useSearch';
import { FakeShell, Failure, base64, hit, response, type Call } from '../test/fakeShell';

let shell: FakeShell;
let user: ReturnType<typeof userEvent.setup>;

const pause = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const field = () => screen.getByPlaceholderText('Search files…') as HTMLInputElement;
const rows = () => screen.queryAllByRole('option').map((r) => r.querySelector('.text-sm')!.textContent);
const selectedRow = () => screen.getAllByRole('option').findIndex((r) => r.getAttribute('aria-selected') === 'true');
const status = () => screen.getByTestId('status').textContent;

const FILES = [hit('a.txt'), hit('b.md'), hit('c.png'), hit('d.rs')];

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell();
  shell.answer('plugin:updater|check', null);
  user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
});

afterEach(() => {
  vi.useRealTimers();
});

/** Draws the panel with the health report answered (one folder indexed) and the first recent files listed. */
async function start(recent = FILES) {
  shell.answer('get_doctor_report', { scan_paths: [{ path: '/home/u', exists: true }] });
  render(<App />);
  await shell.resolve(shell.last('get_recent_files'), response(recent, { mode: 'recent', elapsed_ms: 8 }));
}

async function typeQuery(text: string) {
  await user.clear(field());
  if (text !== '') await user.type(field(), text);
  await pause(200);
}

describe('request cycle', () => {
  /** Two searches outstanding: "ab", then "abc". */
  async function twoSearches() {
    await start();
    await typeQuery('ab');
    await user.type(field(), 'c');
    await pause(200);
    return shell.pending('search');
  }

  it('asks for recent files at once when the page starts, then shows them', async () => {
    shell.answer('get_doctor_report', { scan_paths: [{ path: '/home/u', exists: true }] });
    render(<App />);
    expect(shell.of('get_recent_files').map((c) => c.args)).toEqual([{ limit: 20 }]);
    expect(shell.of('get_doctor_report')).toHaveLength(1);
    expect(status()).toBe('searching…');
    expect(field()).toHaveFocus();
    await shell.resolve(shell.last('get_recent_files'), response(FILES, { mode: 'recent', elapsed_ms: 8 }));
    expect(rows()).toEqual(['a.txt', 'b.md', 'c.png', 'd.rs']);
    expect(status()).toBe('recent · 8ms');
    expect(selectedRow()).toBe(0);
  });

  it.each([
    ['a', 'get_recent_files', { limit: 20 }],
    ['ab', 'search', { query: 'ab', limit: 30, noSemantic: true }],
    ['  ab  ', 'search', { query: 'ab', limit: 30, noSemantic: true }],
    ['a b', 'search', { query: 'a b', limit: 30, noSemantic: true }],
    [' a ', 'get_recent_files', { limit: 20 }],
    ['😀', 'search', { query: '😀', limit: 30, noSemantic: true }],
  ])('the query %j sends %s', async (text, cmd, args) => {
    await start();
    const before = shell.calls.length;
    await typeQuery(text);
    const sent = shell.calls.slice(before).filter((c) => c.cmd === 'search' || c.cmd === 'get_recent_files');
    expect(sent.map((c) => [c.cmd, c.args])).toEqual([[cmd, args]]);
  });

  it('sends one request for quick typing, and again when only white space changed', async () => {
    await start();
    await user.type(field(), 'abc');
    await pause(199);
    expect(shell.of('search')).toHaveLength(0);
    await pause(1);
    expect(shell.of('search').map((c) => c.args.query)).toEqual(['abc']);
    await user.type(field(), ' ');
    await pause(200);
    expect(shell.of('search').map((c) => c.args.query)).toEqual(['abc', 'abc']);
  });

  it.each([
    ['older answer first', ['older', 'newer']],
    ['newer answer first', ['newer', 'older']],
  ])('shows only the latest request when answers come back out of order (%s)', async (_, order) => {
    const [older, newer] = await twoSearches();
    const answers = {
      older: () => shell.resolve(older, response([hit('old.txt')])),
      newer: () => shell.resolve(newer, response([hit('new1.txt'), hit('new2.txt')], { elapsed_ms: 35 })),
    };
    await answers[order[0] as 'older' | 'newer']();
    if (order[0] === 'older') {
      expect(rows()).toEqual(['a.txt', 'b.md', 'c.png', 'd.rs']);
      expect(status()).toBe('searching…');
    }
    await answers[order[1] as 'older' | 'newer']();
    expect(rows()).toEqual(['new1.txt', 'new2.txt']);
    expect(status()).toBe('2 results · 35ms');
  });

  it('ignores the failure of an older request and shows that of the latest one', async () => {
    const [older, newer] = await twoSearches();
    await shell.reject(older, 'engine crashed');
    expect(status()).toBe('searching…');
    expect(rows()).toHaveLength(4);
    await shell.reject(newer, 'sidecar spawn failed: no such file');
    expect(status()).toBe('sidecar spawn failed: no such file');
    expect(screen.getByTestId('status')).toHaveClass('c-error');
    expect(screen.getByText('No results found')).toBeInTheDocument();
    // The next request clears the text.
    await typeQuery('');
    expect(status()).toBe('searching…');
    expect(screen.queryByText('No results found')).toBeNull();
  });

  it('shows "Start typing to search" for an empty answer to a blank query', async () => {
    await start([]);
    expect(screen.getByText('Start typing to search')).toBeInTheDocument();
  });
});

describe('the preview after an answer', () => {
  const OPEN = 'plugin:opener|open_path';
  /** The path that the preview's facts name, or none while it shows no hit. */
  const previewed = () =>
    screen.queryByText('Select a file to preview') ? null : screen.getByText('Path').nextElementSibling!.getAttribute('title');
  const NEW = [hit('x.txt'), hit('y.txt')];
  async function newAnswer() {
    await start();
    await pause(PREVIEW_FOLLOW_MS);
    await typeQuery('xy');
    await shell.resolve(shell.last('search'), response(NEW));
  }

  it('draws the rows of a new answer first and its first hit in the preview a moment later', async () => {
    shell.answer('get_doctor_report', { scan_paths: [{ path: '/home/u', exists: true }] });
    render(<App />);
    await shell.resolve(shell.last('get_recent_files'), response(FILES, { mode: 'recent' }));
    expect(rows()).toEqual(['a.txt', 'b.md', 'c.png', 'd.rs']);
    expect(previewed()).toBeNull();
    await pause(PREVIEW_FOLLOW_MS);
    expect(previewed()).toBe('/home/u/a.txt');

    await typeQuery('xy');
    await shell.resolve(shell.last('search'), response(NEW));
    expect(rows()).toEqual(['x.txt', 'y.txt']);
    expect(selectedRow()).toBe(0);
    expect(previewed()).toBe('/home/u/a.txt');
    await pause(PREVIEW_FOLLOW_MS - 1);
    expect(previewed()).toBe('/home/u/a.txt');
    await pause(1);
    expect(previewed()).toBe('/home/u/x.txt');
  });

  it('acts on the selected row, not on the hit the preview still shows', async () => {
    shell.answer(OPEN, null);
    shell.answer('track_interaction', null);
    shell.answer('hide_overlay', null);
    await newAnswer();
    expect(previewed()).toBe('/home/u/a.txt');
    await user.keyboard('{Enter}');
    expect(shell.of(OPEN).map((c) => c.args)).toEqual([{ path: '/home/u/x.txt' }]);
  });

  it.each([
    ['ArrowDown', () => user.keyboard('{ArrowDown}'), 1],
    ['ArrowUp at the top', () => user.keyboard('{ArrowUp}'), 0],
    ['a click on a row', () => user.click(screen.getAllByRole('option')[1]), 1],
  ])('switches the preview at once on %s', async (_, move, index) => {
    await newAnswer();
    await move();
    expect(selectedRow()).toBe(index);
    expect(previewed()).toBe(NEW[index].path);
  });

  it('follows the selection at once when a trashed row leaves the list', async () => {
    shell.answer('move_to_trash', null).answer('track_interaction', null);
    await start();
    await user.click(screen.getAllByRole('option')[1]);
    await user.keyboard('{Meta>}{Backspace}{/Meta}');
    await pause(0);
    expect(rows()).toEqual(['a.txt', 'c.png', 'd.rs']);
    expect(previewed()).toBe('/home/u/c.png');
  });
});

describe('status line', () => {
  const base = { error: null, loading: false, totalResults: 12, elapsedMs: 35, mode: 'search' };
  it.each([
    [{}, '12 results · 35ms', 'secondary'],
    [{ totalResults: 1, elapsedMs: 4 }, '1 result · 4ms', 'secondary'],
    [{ totalResults: 0 }, '0 results · 35ms', 'secondary'],
    [{ mode: 'recent', totalResults: 1 }, 'recent · 35ms', 'secondary'],
    [{ loading: true }, 'searching…', 'tertiary'],
    [{ totalResults: null }, 'loading…', 'tertiary'],
    [{ error: 'boom', loading: true }, 'boom', 'error'],
  ])('%o reads %s', (over, text, tone) => {
    expect(statusText({ ...base, ...over })).toEqual({ text, tone });
  });
});

describe('keys', () => {
  it('moves the selection with the arrows and stops at both ends', async () => {
    await start();
    await user.keyboard('{ArrowUp}');
    expect(selectedRow()).toBe(0);
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(selectedRow()).toBe(3);
    await user.keyboard('{ArrowUp}');
    expect(selectedRow()).toBe(2);
  });

  const OPEN = 'plugin:opener|open_path';
  const REVEAL = 'plugin:opener|reveal_item_in_dir';
  const CLIP = 'plugin:clipboard-manager|write_text';
  const path = '/home/u/a.txt';
  // Each action's keys: where the keyboard focus is (Command+Backspace in the query field edits it), the call and
  // its arguments, the interaction tracked, whether the window hides, the toast, and the status text of a failure.
  const ACTION_KEYS = [
    { keys: '{Enter}', focus: 'field', call: OPEN, args: { path }, track: 'open', hides: true, toast: null, failure: 'failed to open: ' },
    { keys: '{Shift>}{Enter}{/Shift}', focus: 'field', call: OPEN, args: { path }, track: 'open', hides: true, toast: null, failure: 'failed to open: ' },
    { keys: '{Meta>}{Enter}{/Meta}', focus: 'field', call: REVEAL, args: { paths: [path] }, track: 'finder', hides: true, toast: 'Shown in File Manager', failure: 'failed to reveal: ' },
    { keys: '{Control>}{Enter}{/Control}', focus: 'field', call: REVEAL, args: { paths: [path] }, track: 'finder', hides: true, toast: 'Shown in File Manager', failure: 'failed to reveal: ' },
    { keys: '{Meta>}c{/Meta}', focus: 'field', call: CLIP, args: { text: path }, track: 'copy', hides: false, toast: 'Path copied', failure: 'failed to copy path: ' },
    { keys: '{Control>}{Shift>}C{/Shift}{/Control}', focus: 'field', call: CLIP, args: { text: 'a.txt' }, track: 'copy', hides: false, toast: 'Filename copied', failure: 'failed to copy filename: ' },
    { keys: '{Meta>}{Shift>}c{/Shift}{/Meta}', focus: 'field', call: CLIP, args: { text: 'a.txt' }, track: 'copy', hides: false, toast: 'Filename copied', failure: 'failed to copy filename: ' },
    { keys: '{Meta>}{Backspace}{/Meta}', focus: 'row', call: 'move_to_trash', args: { path }, track: 'trash', hides: false, toast: 'Moved to Trash', failure: 'failed to trash: ' },
  ];

  /** Draws the panel with the call answered as given, puts the keyboard focus where the case says and presses its keys. */
  async function press(c: (typeof ACTION_KEYS)[number], answer: unknown) {
    shell.answer(c.call, answer).answer('track_interaction', null).answer('hide_overlay', null);
    await start();
    if (c.focus === 'row') await user.click(screen.getAllByRole('option')[0]);
    await user.keyboard(c.keys);
    await pause(0);
  }

  it.each(ACTION_KEYS)('$keys (focus in the $focus) calls $call, tracks it and confirms it', async (c) => {
    await press(c, null);
    expect(shell.of(c.call).map((x) => x.args)).toEqual([c.args]);
    expect(shell.of('track_interaction').map((x) => x.args)).toEqual([{ path, action: c.track }]);
    expect(shell.of('hide_overlay')).toHaveLength(c.hides ? 1 : 0);
    if (c.toast) {
      expect(screen.getByText(c.toast)).toBeInTheDocument();
      await pause(1199);
      expect(screen.getByText(c.toast)).toBeInTheDocument();
      await pause(1);
      expect(screen.queryByText(c.toast)).toBeNull();
    }
  });

  it.each(ACTION_KEYS)('$keys (focus in the $focus): a failing $call shows its text in the status line and tracks nothing', async (c) => {
    await press(c, () => {
      throw new Failure('no app');
    });
    expect(status()).toBe(c.failure + 'no app');
    expect(shell.of('track_interaction')).toHaveLength(0);
    expect(shell.of('hide_overlay')).toHaveLength(0);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('leaves Command+C to the system while text is selected in the query field', async () => {
    shell.answer('plugin:clipboard-manager|write_text', null);
    await start();
    await user.type(field(), 'hello');
    field().setSelectionRange(0, 5);
    await user.keyboard('{Meta>}c{/Meta}');
    expect(shell.of('plugin:clipboard-manager|write_text')).toHaveLength(0);
    field().setSelectionRange(5, 5);
    await user.keyboard('{Meta>}c{/Meta}');
    expect(shell.of('plugin:clipboard-manager|write_text')).toHaveLength(1);
  });

  it('hides the window on Escape and keeps the query', async () => {
    shell.answer('hide_overlay', null);
    await start();
    await user.type(field(), 'notes');
    await user.keyboard('{Escape}');
    expect(shell.of('hide_overlay')).toHaveLength(1);
    expect(field().value).toBe('notes');
  });

  it('opens the settings window on Command+comma and from the gear button', async () => {
    shell.answer('open_settings', () => {
      throw new Failure('no window');
    });
    await start();
    await user.keyboard('{Control>},{/Control}');
    await user.click(screen.getByTitle('Settings'));
    await pause(0);
    expect(shell.of('open_settings')).toHaveLength(2);
    expect(status()).toBe('recent · 8ms');
  });

  it('opens the action panel on Tab or Command+K only with a selected result, and keeps the focus', async () => {
    await start([]);
    await user.keyboard('{Tab}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(field()).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(shell.of('plugin:opener|open_path')).toHaveLength(0);
    await typeQuery('a');
    await shell.resolve(shell.last('get_recent_files'), response(FILES, { mode: 'recent' }));
    await user.keyboard('{Shift>}{Tab}{/Shift}');
    expect(screen.getByRole('menu')).toBeInTheDocument();
    expect(field()).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    await user.keyboard('{Meta>}k{/Meta}');
    expect(screen.getByRole('menu')).toBeInTheDocument();
  });

  it('hands keys to the action panel alone while it is open', async () => {
    shell.answer('plugin:clipboard-manager|write_text', null).answer('track_interaction', null);
    await start();
    await user.keyboard('{Tab}{ArrowDown}{ArrowDown}');
    expect(selectedRow()).toBe(0);
    await user.keyboard('{Enter}');
    await pause(0);
    expect(shell.of('plugin:clipboard-manager|write_text').map((c) => c.args)).toEqual([{ text: '/home/u/a.txt' }]);
    expect(shell.of('plugin:opener|open_path')).toHaveLength(0);
    expect(screen.getAllByText('Path copied')).toHaveLength(1);
    expect(screen.queryByRole('menu')).toBeNull();
    // Typing while it is open edits the query.
    await user.keyboard('{Tab}xy');
    expect(field().value).toBe('xy');
  });

  it('closes the action panel on a press on another row, which is then selected', async () => {
    await start();
    await user.keyboard('{Tab}');
    await user.click(within(screen.getByRole('menu')).getByText('a.txt'));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await user.click(screen.getAllByRole('option')[2]);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(selectedRow()).toBe(2);
  });
});

describe('texts of the system', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Ctrl+K', 'Shown in File Manager'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', '⌘K', 'Revealed in Finder'],
  ])('on %s the hint reads ↵ open · %s actions, and a reveal confirms with %s', async (ua, cap, toast) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    shell.answer('plugin:opener|reveal_item_in_dir', null).answer('track_interaction', null).answer('hide_overlay', null);
    await start();
    const hint = screen.getByText(cap).parentElement!;
    expect(hint.textContent).toBe(`↵ open · ${cap} actions`);
    await user.keyboard('{Control>}{Enter}{/Control}');
    await pause(0);
    expect(screen.getByText(toast)).toBeInTheDocument();
  });
});

describe('move to trash', () => {
  it('does nothing on Command+Backspace while the query field has the focus', async () => {
    shell.answer('move_to_trash', null);
    await start();
    await user.type(field(), 'abc');
    await user.keyboard('{Meta>}{Backspace}{/Meta}');
    expect(shell.of('move_to_trash')).toHaveLength(0);
  });

  const A = hit('a.txt');
  const B = hit('b.txt');
  const C = hit('c.txt');
  it.each([
    ['a middle row: the next one is selected', [A, B, C], 1, ['a.txt', 'c.txt'], 1],
    ['the last row: the new last is selected', [A, B, C], 2, ['a.txt', 'b.txt'], 1],
    ['the only row: the list is empty', [A], 0, [], -1],
    ['a path listed twice: both go', [A, B, { ...B, filename: 'b-again' }, C], 1, ['a.txt', 'c.txt'], 1],
  ])('trashing %s', async (_, list, index, after, sel) => {
    shell.answer('move_to_trash', null).answer('track_interaction', null);
    await start(list);
    await user.click(screen.getAllByRole('option')[index]);
    await user.keyboard('{Meta>}{Backspace}{/Meta}');
    await pause(0);
    expect(shell.of('move_to_trash').map((c) => c.args)).toEqual([{ path: list[index].path }]);
    expect(shell.of('track_interaction').map((c) => c.args)).toEqual([{ path: list[index].path, action: 'trash' }]);
    expect(rows()).toEqual(after);
    if (sel >= 0) expect(selectedRow()).toBe(sel);
    expect(screen.getByText('Moved to Trash')).toBeInTheDocument();
    expect(status()).toBe(`recent · 8ms`);
  });

  it('keeps a trashed row out of answers that come later, until the panel starts afresh', async () => {
    shell.answer('move_to_trash', null).answer('track_interaction', null);
    await start();
    await typeQuery('ab');
    await shell.resolve(shell.last('search'), response([A, B]));
    // Trashed while the rest of the query is still being typed: its answer lists the file again.
    await user.type(field(), 'c');
    await user.click(screen.getAllByRole('option')[0]);
    await user.keyboard('{Meta>}{Backspace}{/Meta}');
    await pause(0);
    expect(rows()).toEqual(['b.txt']);
    await pause(200);
    await shell.resolve(shell.last('search'), response([A, B, C]));
    expect(rows()).toEqual(['b.txt', 'c.txt']);
    expect(selectedRow()).toBe(0);

    // Shown anew, the panel takes the engine's answers as they come.
    await shell.emit('window:hidden', null);
    await shell.emit('window:focus', null);
    await pause(200);
    await shell.resolve(shell.last('get_recent_files'), response([A], { mode: 'recent' }));
    expect(rows()).toEqual(['a.txt']);
  });
});

describe('mouse', () => {
  it('selects a row with a click and opens it with a double click', async () => {
    shell.answer('plugin:opener|open_path', null).answer('track_interaction', null).answer('hide_overlay', null);
    await start();
    await user.click(screen.getAllByRole('option')[1]);
    expect(selectedRow()).toBe(1);
    await user.dblClick(screen.getAllByRole('option')[3]);
    await pause(0);
    expect(shell.of('plugin:opener|open_path').map((c) => c.args)).toEqual([{ path: '/home/u/d.rs' }]);
  });
});

describe('onboarding', () => {
  const folders = (...paths: string[]) => ({ scan_paths: paths.map((path) => ({ path, exists: true })) });

  async function startEmpty() {
    shell.answer('get_doctor_report', folders());
    render(<App />);
    await shell.resolve(shell.last('get_recent_files'), response(FILES, { mode: 'recent' }));
  }

  /** "Index Home Folder", each step answered in turn until `failing` fails with `text`. */
  async function indexHome(failing?: string, text = '') {
    await user.click(screen.getByText('Index Home Folder'));
    for (const step of ['get_home_dir', 'add_scan_path', 'run_sync']) {
      if (step === failing) return shell.reject(shell.last(step), text);
      await shell.resolve(shell.last(step), step === 'get_home_dir' ? '/home/u' : 'ok');
    }
  }

  it('offers to index the home folder even when recent files were found, and indexes it', async () => {
    await startEmpty();
    expect(screen.getByText('No folders indexed yet')).toBeInTheDocument();
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    await user.click(screen.getByText('Choose folders manually'));
    expect(shell.of('open_settings')).toHaveLength(1);
    expect(screen.getByText('No folders indexed yet')).toBeInTheDocument();

    await user.click(screen.getByText('Index Home Folder'));
    expect(screen.getByText('Adding home folder...')).toBeInTheDocument();
    // The clicked button is gone: typing still goes into the query field.
    expect(field()).toHaveFocus();
    await shell.resolve(shell.last('get_home_dir'), '/home/u');
    expect(shell.last('add_scan_path').args).toEqual({ path: '/home/u' });
    await shell.resolve(shell.last('add_scan_path'), 'added\n');
    expect(screen.getByText('Indexing your files...')).toBeInTheDocument();
    // The offer's own sync tells every window; the offer goes on until its own answer.
    await shell.emit('index-sync', 'syncing');
    await shell.emit('index-sync', 'complete');
    expect(screen.getByText('Indexing your files...')).toBeInTheDocument();
    shell.answer('get_doctor_report', folders('/home/u'));
    await shell.resolve(shell.last('run_sync'), 'ok');
    expect(screen.queryByText('No folders indexed yet')).toBeNull();
    expect(rows()).toEqual(['a.txt', 'b.md', 'c.png', 'd.rs']);
  });

  it('runs the query typed before the indexing once more when it ends, and lists what it finds', async () => {
    await startEmpty();
    await typeQuery('paper');
    await shell.resolve(shell.last('search'), response([]));
    shell.manual('get_doctor_report');
    await indexHome();
    expect(shell.of('search').map((c) => c.args.query)).toEqual(['paper', 'paper']);
    expect(status()).toBe('searching…');
    await shell.resolve(shell.last('search'), response([hit('paper-1.txt'), hit('paper-2.txt')]));
    expect(rows()).toEqual(['paper-1.txt', 'paper-2.txt']);
    expect(screen.queryByText('No results found')).toBeNull();
    // The report confirms the folder: the offer does not come back.
    expect(shell.of('get_doctor_report')).toHaveLength(2);
    await shell.resolve(shell.last('get_doctor_report'), folders('/home/u'));
    expect(screen.queryByText('No folders indexed yet')).toBeNull();
  });

  it.each([
    ['index-sync', 'complete', true],
    ['index-sync', 'error: sync timed out', true],
    ['index-progress', 'Initial sync complete', true],
    ['index-progress', 'Initial sync error: engine failed', true],
    ['index-sync', 'syncing', false],
    ['index-progress', 'Starting initial sync...', false],
  ])('on "%s" %j asks again for the query and the health report: %s', async (event, payload, again) => {
    await start();
    await typeQuery('report');
    await shell.resolve(shell.last('search'), response([]));
    await shell.emit(event, payload);
    expect(shell.of('search')).toHaveLength(again ? 2 : 1);
    expect(shell.of('get_doctor_report')).toHaveLength(again ? 2 : 1);
  });

  it('keeps the selection on its hit when the list is asked for again', async () => {
    await start();
    await user.keyboard('{ArrowDown}{ArrowDown}');
    await shell.emit('index-sync', 'complete');
    await shell.resolve(shell.last('get_recent_files'), response([hit('new.txt'), ...FILES], { mode: 'recent' }));
    expect(rows()[selectedRow()]).toBe('c.png');
    // A hit that is gone leaves the selection at the top.
    await shell.emit('index-sync', 'complete');
    await shell.resolve(shell.last('get_recent_files'), response([hit('a.txt'), hit('b.md')], { mode: 'recent' }));
    expect(selectedRow()).toBe(0);
    // A query of its own starts at the top.
    await user.keyboard('{ArrowDown}');
    await typeQuery('ab');
    await shell.resolve(shell.last('search'), response(FILES));
    expect(selectedRow()).toBe(0);
  });

  it('asks for the health report on each show: folders chosen in the settings window take the offer away', async () => {
    await startEmpty();
    await shell.emit('window:hidden', null);
    shell.manual('get_doctor_report');
    await shell.emit('window:focus', null);
    await shell.emit('window:hidden', null);
    await shell.emit('window:focus', null);
    const [older, newer] = shell.pending('get_doctor_report');
    // Only the latest report counts, whatever order the answers come in.
    await shell.resolve(newer, folders('/data/docs'));
    expect(screen.queryByText('No folders indexed yet')).toBeNull();
    await shell.resolve(older, folders());
    expect(screen.queryByText('No folders indexed yet')).toBeNull();
    expect(rows()).toHaveLength(4);
  });

  it('shows its work until it ends, whatever a report says meanwhile', async () => {
    await startEmpty();
    await user.click(screen.getByText('Index Home Folder'));
    await shell.resolve(shell.last('get_home_dir'), '/home/u');
    await shell.resolve(shell.last('add_scan_path'), 'ok');
    shell.answer('get_doctor_report', folders('/home/u'));
    await shell.emit('window:hidden', null);
    await shell.emit('window:focus', null);
    await pause(0);
    expect(screen.getByText('Indexing your files...')).toBeInTheDocument();
  });

  it.each([
    ['get_home_dir', 'could not determine home directory', []],
    ['add_scan_path', 'engine failed', []],
    ['run_sync', 'sync already in progress', ['/home/u']],
    ['run_sync', 'sidecar timed out after 600s', ['/home/u']],
  ])('stays with the failure of %s and tries again', async (failing, text, listed) => {
    await startEmpty();
    shell.answer('get_doctor_report', folders(...listed));
    await indexHome(failing, text);
    expect(status()).toBe(`Setup failed: ${text}`);
    await pause(0);
    // The folder that the attempt added but could not index does not take the offer away, nor does a show.
    await shell.emit('window:hidden', null);
    await shell.emit('window:focus', null);
    await pause(0);
    expect(screen.getByText('No folders indexed yet')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(`Setup failed: ${text}`);
    expect(screen.queryAllByRole('option')).toHaveLength(0);

    shell.answer('get_doctor_report', folders('/home/u'));
    await indexHome();
    expect(screen.queryByText('No folders indexed yet')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(shell.of('run_sync').length).toBe(failing === 'run_sync' ? 2 : 1);
  });

  it('gives way after a failed sync once another sync has gone through', async () => {
    await startEmpty();
    shell.answer('get_doctor_report', folders('/home/u'));
    await indexHome('run_sync', 'sync already in progress');
    await shell.emit('index-sync', 'error: engine failed');
    await pause(0);
    expect(screen.getByText('No folders indexed yet')).toBeInTheDocument();
    await shell.emit('index-sync', 'complete');
    await pause(0);
    expect(screen.queryByText('No folders indexed yet')).toBeNull();
  });

  it('gives way after a failure once the settings window has added another folder', async () => {
    await startEmpty();
    await indexHome('add_scan_path', 'engine failed');
    shell.answer('get_doctor_report', folders('/data/docs'));
    await shell.emit('window:focus', null);
    await pause(0);
    expect(screen.queryByText('No folders indexed yet')).toBeNull();
  });

  it('offers nothing when the health report fails', async () => {
    shell.answer('get_doctor_report', () => {
      throw new Failure('sidecar spawn failed');
    });
    render(<App />);
    await shell.resolve(shell.last('get_recent_files'), response([], { mode: 'recent' }));
    expect(screen.queryByText('No folders indexed yet')).toBeNull();
    expect(status()).toBe('recent · 5ms');
  });
});

describe('showing the panel again', () => {
  /** A query typed, the second hit selected and the action panel open. */
  async function menuOnSecondHit() {
    await start();
    await typeQuery('report');
    await shell.resolve(shell.last('search'), response([hit('report.pdf'), hit('report.md')]));
    await user.keyboard('{ArrowDown}{Tab}');
    expect(screen.getByRole('menu')).toBeInTheDocument();
  }

  it('starts afresh on the first focus after a hide, and focuses the field 50 ms after each focus', async () => {
    await menuOnSecondHit();

    // Focus without a hide changes nothing.
    await shell.emit('window:blur', null);
    await shell.emit('window:focus', null);
    expect(field().value).toBe('report');

    await shell.emit('window:hidden', null);
    expect(field().value).toBe('report');
    field().blur();
    await shell.emit('window:focus', null);
    expect(field().value).toBe('');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(selectedRow()).toBe(0);
    await pause(49);
    expect(field()).not.toHaveFocus();
    await pause(1);
    expect(field()).toHaveFocus();
    await pause(200);
    expect(shell.of('get_recent_files')).toHaveLength(2);
  });

  it('keeps every key typed before the focus notification arrives, and starts afresh for them', async () => {
    await menuOnSecondHit();
    await shell.emit('window:hidden', null);

    // Shown again, the user types before the shell's focus notification has reached the page; the focus was on
    // the action panel, not in the field.
    await user.keyboard('bcdef');
    expect(field().value).toBe('bcdef');
    expect(field()).toHaveFocus();
    expect(screen.queryByRole('menu')).toBeNull();
    await shell.emit('window:focus', null);
    await pause(50);
    expect(field().value).toBe('bcdef');
    await pause(200);
    expect(shell.of('search').map((c) => c.args.query)).toEqual(['report', 'bcdef']);

    // A key in a window that was not hidden in between changes nothing of what was there.
    await user.keyboard('g');
    expect(field().value).toBe('bcdefg');
  });

  it('sends no request when the query was empty already', async () => {
    await start();
    await shell.emit('window:hidden', null);
    await shell.emit('window:focus', null);
    await pause(300);
    expect(shell.of('get_recent_files')).toHaveLength(1);
  });
});

describe('acting on the query as typed', () => {
  const OPEN = 'plugin:opener|open_path';
  const REVEAL = 'plugin:opener|reveal_item_in_dir';
  const CLIP = 'plugin:clipboard-manager|write_text';
  const INVOICES = [hit('invoice.txt'), hit('invoice-old.txt')];
  const first = '/home/u/invoice.txt';
  const answerEverything = () =>
    [OPEN, REVEAL, CLIP, 'track_interaction', 'hide_overlay'].forEach((c) => shell.answer(c, null));
  const acted = () => [OPEN, REVEAL, CLIP].flatMap((c) => shell.of(c).map((x) => [c, x.args]));

  // The typed query's answer is still to come: during the typing pause, or with the engine.
  const PENDING = [
    ['during the typing pause', false],
    ['while the engine answers', true],
  ] as const;
  const KEYS = [
    ['{Enter}', [[OPEN, { path: first }]]],
    ['{Control>}{Enter}{/Control}', [[REVEAL, { paths: [first] }]]],
    ['{Control>}c{/Control}', [[CLIP, { text: first }]]],
    ['{Control>}{Shift>}C{/Shift}{/Control}', [[CLIP, { text: 'invoice.txt' }]]],
    ['{Enter}{Enter}', [[OPEN, { path: first }], [OPEN, { path: first }]]],
    // The action panel opens on the answer's first hit, and acts on it.
    ['{Tab}{ArrowDown}{ArrowDown}{Enter}', [[CLIP, { text: first }]]],
  ] as const;

  describe.each(PENDING)('%s', (_, sent) => {
    it.each(KEYS)('%s waits for the answer and acts on its first hit, not on the listed rows', async (keys, expected) => {
      answerEverything();
      await start();
      await user.type(field(), 'invoice');
      if (sent) await pause(200);
      await user.keyboard(keys.startsWith('{Tab}') ? '{Tab}' : keys);
      expect(acted()).toEqual([]);
      // The search goes out at once, not after the pause, and only once.
      expect(shell.of('search').map((c) => c.args.query)).toEqual(['invoice']);
      await shell.resolve(shell.last('search'), response(INVOICES));
      if (keys.startsWith('{Tab}')) {
        expect(within(screen.getByRole('menu')).getByText('invoice.txt')).toBeInTheDocument();
        await user.keyboard(keys.slice('{Tab}'.length));
      }
      await pause(200);
      expect(acted()).toEqual(expected);
      expect(shell.of('search')).toHaveLength(1);
    });
  });

  it.each([
    ['an answer without hits', (c: Call) => shell.resolve(c, response([]))],
    ['a failed search', (c: Call) => shell.reject(c, 'engine crashed')],
  ])('does nothing after %s', async (_, settle) => {
    answerEverything();
    await start();
    await user.type(field(), 'invoice');
    await user.keyboard('{Enter}{Tab}');
    await settle(shell.last('search'));
    await pause(200);
    expect(acted()).toEqual([]);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    ['types on', async () => user.keyboard('s')],
    ['presses Escape', async () => user.keyboard('{Escape}')],
    ['hides the panel', async () => shell.emit('window:hidden', null)],
  ])('acts on nothing when the person %s before the answer comes', async (_, moveOn) => {
    answerEverything();
    await start();
    await user.type(field(), 'invoice');
    await user.keyboard('{Enter}{Tab}');
    await moveOn();
    await shell.resolve(shell.of('search')[0], response(INVOICES));
    await pause(200);
    expect(acted()).toEqual([]);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('acts at once on the listed rows when only white space was added to their query', async () => {
    answerEverything();
    await start();
    await typeQuery('invoice');
    await shell.resolve(shell.last('search'), response(INVOICES));
    await user.keyboard('{ArrowDown}');
    await user.type(field(), ' ');
    await user.keyboard('{Enter}');
    await pause(0);
    expect(acted()).toEqual([[OPEN, { path: '/home/u/invoice-old.txt' }]]);
  });

  it('runs a choice of the action panel, open over the rows of an earlier query, on the answer to the typed one', async () => {
    answerEverything();
    await start();
    await user.keyboard('{Tab}');
    expect(screen.getByRole('menu')).toBeInTheDocument();
    // Typing while the panel is open edits the query; the panel stays over the recent files.
    await user.keyboard('invoice');
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await user.keyboard('{Enter}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(acted()).toEqual([]);
    await shell.resolve(shell.last('search'), response(INVOICES));
    await pause(0);
    expect(acted()).toEqual([[OPEN, { path: first }]]);
  });
});

describe('the action panel without a hit', () => {
  it('goes when an answer brings no hit, and the keys are the search panel’s again', async () => {
    shell.answer('hide_overlay', null);
    await start();
    await user.keyboard('{Tab}');
    expect(screen.getByRole('menu')).toBeInTheDocument();
    // Typed while the panel is open (the focus stayed in the field).
    await user.keyboard('zz');
    await pause(200);
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await shell.resolve(shell.last('search'), response([]));
    expect(screen.queryByRole('menu')).toBeNull();
    await user.keyboard('{Escape}');
    expect(shell.of('hide_overlay')).toHaveLength(1);

    // Hits again: the panel does not come back by itself, and Tab opens it.
    await typeQuery('');
    await shell.resolve(shell.last('get_recent_files'), response(FILES, { mode: 'recent' }));
    expect(screen.queryByRole('menu')).toBeNull();
    await user.keyboard('{Tab}');
    expect(screen.getByRole('menu')).toBeInTheDocument();
  });
});

describe('typing goes to the query', () => {
  /** The panel with "note" typed and answered, the second file (b.md, whose text has a link) selected. */
  async function noteTyped() {
    shell.answer('plugin:fs|open', () => 1);
    const md = 'Read [the manual](https://example.invalid/manual) first.\n';
    shell.answer('plugin:fs|read', () => ({ nread: md.length, data: base64(md) }));
    shell.answer('move_to_trash', null).answer('track_interaction', null);
    await start();
    await typeQuery('note');
    await shell.resolve(shell.last('search'), response(FILES));
  }

  it('keeps the focus in the field when a row is clicked', async () => {
    await noteTyped();
    await user.click(screen.getAllByRole('option')[1]);
    expect(selectedRow()).toBe(1);
    expect(field()).toHaveFocus();
    await user.keyboard('s{Backspace}{Backspace}');
    expect(field().value).toBe('not');
  });

  it.each([
    ['the page', () => field().blur()],
    ['a link of the preview', () => screen.getByRole('link', { name: 'the manual' }).focus()],
    ['the gear button', () => screen.getByTitle('Settings').focus()],
  ])('takes the keys typed while the focus is on %s to the end of the field', async (_, away) => {
    await noteTyped();
    await user.click(screen.getAllByRole('option')[1]);
    await screen.findByRole('link', { name: 'the manual' });
    field().setSelectionRange(0, 0);
    const check = async (keys: string, value: string) => {
      away();
      expect(field()).not.toHaveFocus();
      await user.keyboard(keys);
      expect(field()).toHaveFocus();
      expect(field().value).toBe(value);
    };
    // (Backspace and the caret keys act where the focus has gone in a browser; the GUI tests play them.)
    await check('s', 'notes');
    await check('{Shift>}X{/Shift}', 'notesX');
    // Ctrl+A selects the query, not the page: the next letter replaces it.
    await check('{Control>}a{/Control}', 'notesX');
    expect(window.getSelection()?.toString() ?? '').not.toContain('the manual');
    expect([field().selectionStart, field().selectionEnd]).toEqual([0, 6]);
    await user.keyboard('z');
    expect(field().value).toBe('z');
  });

  it('trashes the row clicked after typing on Command+Backspace, and edits the query once typing goes on', async () => {
    await noteTyped();
    await user.click(screen.getAllByRole('option')[1]);
    await user.keyboard('{Control>}{Backspace}{/Control}');
    await pause(0);
    expect(shell.of('move_to_trash').map((c) => c.args)).toEqual([{ path: '/home/u/b.md' }]);
    expect(field().value).toBe('note');

    await user.click(screen.getAllByRole('option')[1]);
    await user.keyboard('s{Control>}{Backspace}{/Control}');
    await pause(0);
    expect(shell.of('move_to_trash')).toHaveLength(1);
  });
});

describe('the index offer by keyboard', () => {
  async function offerOverFiles() {
    shell.answer('get_doctor_report', { scan_paths: [] });
    shell.answer('plugin:opener|open_path', null).answer('open_settings', null);
    render(<App />);
    await shell.resolve(shell.last('get_recent_files'), response(FILES, { mode: 'recent' }));
    await screen.findByText('No folders indexed yet');
  }
  const indexHome = () => screen.getByText('Index Home Folder');
  const chooseFolders = () => screen.getByText('Choose folders manually');

  it('moves the focus between the field and the buttons with Tab and the arrows, and acts on no hit', async () => {
    await offerOverFiles();
    const steps: [string, () => HTMLElement][] = [
      ['{Enter}', field],
      ['{Tab}', indexHome],
      ['{Tab}', chooseFolders],
      ['{Tab}', field],
      ['{Shift>}{Tab}{/Shift}', chooseFolders],
      ['{ArrowUp}', indexHome],
      ['{ArrowUp}', field],
      ['{ArrowUp}', field],
      ['{ArrowDown}{ArrowDown}{ArrowDown}', chooseFolders],
      ['{Control>}{Enter}{/Control}{Control>}c{/Control}', chooseFolders],
    ];
    for (const [keys, focused] of steps) {
      await user.keyboard(keys);
      expect(focused(), keys).toHaveFocus();
    }
    await pause(0);
    expect(shell.commands().filter((c) => c.startsWith('plugin:opener') || c.startsWith('plugin:clipboard'))).toEqual([]);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(shell.of('open_settings')).toHaveLength(0);
  });

  it.each([
    ['Enter', '{Enter}'],
    ['Space', ' '],
  ])('presses the focused button on %s', async (_, key) => {
    await offerOverFiles();
    await user.keyboard('{Tab}{Tab}');
    await user.keyboard(key);
    expect(shell.of('open_settings')).toHaveLength(1);
    expect(field().value).toBe('');
    await user.keyboard('{Shift>}{Tab}{/Shift}');
    await user.keyboard(key);
    expect(shell.of('get_home_dir')).toHaveLength(1);
    expect(shell.commands().filter((c) => c.startsWith('plugin:opener'))).toEqual([]);
  });
});
