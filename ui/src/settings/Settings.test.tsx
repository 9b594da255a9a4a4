import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Settings from './Settings';
import { FakeShell, Failure } from '../test/fakeShell';
import type { DoctorReport } from '../shell';

let shell: FakeShell;
let visibility: DocumentVisibilityState;
let user: ReturnType<typeof userEvent.setup>;

const pause = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function report(over: Partial<DoctorReport> = {}): DoctorReport {
  return {
    version: '2.4.1',
    database: {
      ok: true,
      path: '/db',
      size_bytes: 52_428_800,
      files_indexed: 1500,
      content_indexed: 1200,
      last_updated: null,
      last_full_reindex: null,
    },
    ocr: { binary_found: true, total_images: 1500, ocr_completed: 12 },
    hnsw: { index_exists: false, vector_count: 42 },
    content_index: { path: '/ci', size_bytes: 1024 },
    index_location: null,
    scan_paths: [
      { path: '/home/u/docs', exists: true },
      { path: '/home/u/old', exists: false },
    ],
    permissions: { ok: true, inaccessible: [] },
    os: { os: 'linux', arch: 'x86_64' },
    recent_errors: null,
    ...over,
  };
}

async function setVisibility(v: DocumentVisibilityState) {
  visibility = v;
  await act(async () => {
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  shell = new FakeShell('settings');
  shell.answer('get_autostart_status', false).answer('get_api_key_status', 'not configured');
  shell.answer('get_varlo_version', 'varlo 2.4.1').answer('get_hotkey_status', 'active');
  shell.answer('get_sync_status', null);
  user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
});

afterEach(() => {
  vi.useRealTimers();
});

const reports = () => shell.of('get_doctor_report').length;

describe('health report polling', () => {
  it('asks once at start in a hidden window, then lets each section fetch its data once, in order', async () => {
    visibility = 'hidden';
    render(<Settings />);
    expect(screen.getByLabelText('Loading')).toBeInTheDocument();
    expect(shell.commands()).toEqual(['get_doctor_report', 'get_sync_status']);
    await shell.resolve(shell.last('get_doctor_report'), report());
    expect(shell.commands()).toEqual([
      'get_doctor_report',
      'get_sync_status',
      'get_hotkey_status',
      'get_autostart_status',
      'get_api_key_status',
      'get_varlo_version',
    ]);
    await pause(120_000);
    expect(reports()).toBe(1);
  });

  it('asks every 30 s while visible, stops after three failures in a row, and starts afresh when shown again', async () => {
    shell.answer('get_doctor_report', () => {
      throw new Failure('sidecar spawn failed: nope');
    });
    render(<Settings />);
    await pause(0);
    expect(reports()).toBe(1);
    expect(screen.getByRole('alert')).toHaveTextContent('sidecar spawn failed: nope');
    await pause(30_000);
    expect(reports()).toBe(2);
    await pause(30_000);
    expect(reports()).toBe(3);
    await pause(120_000);
    expect(reports()).toBe(3);

    await setVisibility('hidden');
    await setVisibility('visible');
    expect(reports()).toBe(4);
    await pause(60_000);
    expect(reports()).toBe(6);
    await pause(120_000);
    expect(reports()).toBe(6);
  });

  it('stops polling while hidden, and a success resets the failure count', async () => {
    let fail = true;
    shell.answer('get_doctor_report', () => {
      if (fail) throw new Failure('busy');
      return report();
    });
    render(<Settings />);
    await pause(30_000);
    expect(reports()).toBe(2);
    fail = false;
    await pause(30_000);
    fail = true;
    await pause(60_000);
    expect(reports()).toBe(5);
    await setVisibility('hidden');
    await pause(120_000);
    expect(reports()).toBe(5);
  });

  it('keeps the last report on a failure and clears the error box on the next success', async () => {
    render(<Settings />);
    await shell.resolve(shell.last('get_doctor_report'), report());
    await pause(30_000);
    await shell.reject(shell.last('get_doctor_report'), 'Failed to parse response: x (preview: y)');
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to parse response: x (preview: y)');
    expect(screen.getByText('/home/u/docs')).toBeInTheDocument();
    await pause(30_000);
    await shell.resolve(shell.last('get_doctor_report'), report());
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('refreshes after adding a folder without counting the refresh or restarting a stopped timer', async () => {
    let calls = 0;
    shell.answer('get_doctor_report', () => {
      calls++;
      if (calls === 1) return report();
      throw new Failure('engine down');
    });
    shell.answer('plugin:dialog|open', '/home/u/new').answer('add_scan_path', 'added');
    render(<Settings />);
    await pause(90_000); // three failures: the timer stops
    expect(reports()).toBe(4);
    await user.click(screen.getByText('Add folder'));
    await pause(0);
    expect(shell.last('plugin:dialog|open').args).toEqual({ directory: true, multiple: false });
    expect(shell.last('add_scan_path').args).toEqual({ path: '/home/u/new' });
    expect(reports()).toBe(5);
    expect(screen.getByRole('alert')).toHaveTextContent('engine down');
    await pause(120_000);
    expect(reports()).toBe(5);
  });
});

describe('scan paths', () => {
  async function ready(r = report()) {
    shell.answer('get_doctor_report', r);
    render(<Settings />);
    await pause(0);
  }

  it('lists the folders, marks a missing one, and removes with a spinner on that row only', async () => {
    await ready();
    expect(screen.getByText('/home/u/old (missing)')).toHaveClass('c-error');
    await user.click(screen.getByLabelText('Remove /home/u/old'));
    expect(shell.last('remove_scan_path').args).toEqual({ path: '/home/u/old' });
    expect(screen.getByLabelText('Remove /home/u/old')).toBeDisabled();
    expect(screen.getByLabelText('Remove /home/u/docs')).toBeEnabled();
    await shell.reject(shell.last('remove_scan_path'), 'cannot remove last scan path');
    expect(screen.getByText('Failed to remove path: cannot remove last scan path')).toHaveClass('error-message');
    expect(screen.getByLabelText('Remove /home/u/old')).toBeEnabled();
    const before = reports();
    await user.click(screen.getByLabelText('Remove /home/u/docs'));
    expect(screen.queryByText(/Failed to remove path/)).toBeNull();
    await shell.resolve(shell.last('remove_scan_path'), 'rebuilt');
    expect(reports()).toBe(before + 1);
  });

  it('sends nothing when the folder choice is cancelled or fails, and clears an earlier error', async () => {
    shell.answer('add_scan_path', () => {
      throw new Failure('not a folder');
    });
    shell.answer('plugin:dialog|open', '/x');
    await ready();
    await user.click(screen.getByText('Add folder'));
    await pause(0);
    expect(screen.getByText('Failed to add path: not a folder')).toBeInTheDocument();
    shell.answer('plugin:dialog|open', null);
    await user.click(screen.getByText('Add folder'));
    await pause(0);
    expect(screen.queryByText(/Failed to add path/)).toBeNull();
    shell.answer('plugin:dialog|open', () => {
      throw new Failure('no portal');
    });
    await user.click(screen.getByText('Add folder'));
    await pause(0);
    expect(shell.of('add_scan_path')).toHaveLength(1);
    expect(screen.queryByText(/no portal/)).toBeNull();
  });
});

describe('sections', () => {
  async function ready(r: DoctorReport | null = report()) {
    shell.answer('get_doctor_report', () => {
      if (r === null) throw new Failure('no engine');
      return r;
    });
    render(<Settings />);
    await pause(0);
  }

  it.each([
    ['MacIntel', 'Cmd+Shift+F'],
    ['Linux x86_64', 'Super+Shift+F'],
  ])('names the hot key as the %s desktop grabs it', async (platform, keys) => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
    await ready();
    expect(screen.getByText(keys)).toBeTruthy();
  });

  it.each([
    ['active', 'Customization coming in a future update'],
    ['taken', 'Taken by another application; the tray icon opens the panel'],
    ['unavailable', 'Not available on this desktop; the tray icon opens the panel'],
  ])('says in the hot-key row when the hot key is %s', async (status, text) => {
    shell.answer('get_hotkey_status', status);
    await ready();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('follows a hot key that the desktop refuses later, also when told before the first answer', async () => {
    await ready();
    expect(screen.getByText('Customization coming in a future update')).toBeInTheDocument();
    await shell.emit('hotkey-status', 'taken');
    expect(screen.getByText('Taken by another application; the tray icon opens the panel')).toBeInTheDocument();
    cleanup();

    shell.manual('get_hotkey_status');
    await ready();
    await shell.emit('hotkey-status', 'unavailable');
    await shell.resolve(shell.last('get_hotkey_status'), 'active');
    expect(screen.getByText('Not available on this desktop; the tray icon opens the panel')).toBeInTheDocument();
  });

  it('switches start at login, and keeps the old state when that fails', async () => {
    shell.answer('set_autostart', null);
    await ready();
    const sw = screen.getByRole('switch');
    expect(sw).toHaveAttribute('aria-checked', 'false');
    await user.click(sw);
    await pause(0);
    expect(shell.last('set_autostart').args).toEqual({ enabled: true });
    expect(sw).toHaveAttribute('aria-checked', 'true');
    shell.answer('set_autostart', () => {
      throw new Failure('no autostart folder');
    });
    await user.click(sw);
    await pause(0);
    expect(sw).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByText('Failed to set autostart: no autostart folder')).toBeInTheDocument();
  });

  it('hides Launch at Login until its status is known, and shows it off when the status fails', async () => {
    shell.manual('get_autostart_status');
    await ready();
    expect(screen.queryByText('Launch at Login')).toBeNull();
    await shell.reject(shell.last('get_autostart_status'), 'broken');
    expect(screen.getByRole('switch')).toHaveAttribute('aria-checked', 'false');
    expect(screen.queryByText(/broken/)).toBeNull();
  });

  it.each([
    ['configured', 'configured'],
    ['Configured', 'not configured'],
    ['not configured', 'not configured'],
  ])('reads the key status %j as %j', async (answer, shown) => {
    shell.answer('get_api_key_status', answer);
    await ready();
    const line = screen.getByText(/API key:/).parentElement!;
    expect(within(line).getByText(shown, { exact: true })).toBeInTheDocument();
  });

  it('saves a trimmed key, shows the check mark for 2 s, and keeps the text on failure', async () => {
    shell.manual('set_api_key');
    await ready();
    const field = screen.getByLabelText('API key');
    const save = screen.getByRole('button', { name: 'Save' });
    await user.type(field, '   ');
    expect(save).toBeDisabled();
    await user.type(field, '{Enter}');
    expect(shell.of('set_api_key')).toHaveLength(0);
    await user.clear(field);
    await user.type(field, '  sk-123  {Enter}');
    expect(shell.last('set_api_key').args).toEqual({ key: 'sk-123' });
    expect(save).toHaveTextContent('...');
    await shell.resolve(shell.last('set_api_key'), 'stored');
    expect(screen.getByText('configured', { exact: true })).toHaveClass('c-success');
    expect(field).toHaveValue('');
    expect(screen.getByLabelText('Saved')).toBeInTheDocument();
    await pause(2000);
    expect(screen.queryByLabelText('Saved')).toBeNull();
    expect(shell.of('get_api_key_status')).toHaveLength(1);

    await user.type(field, 'bad');
    await user.click(save);
    await shell.reject(shell.last('set_api_key'), 'engine refused');
    expect(screen.getByText('Failed to save key: engine refused')).toBeInTheDocument();
    expect(field).toHaveValue('bad');
  });

  it('shows the index figures with the locale grouping, OCR without it, and "never" for no date', async () => {
    await ready();
    const value = (label: string) => document.querySelector(`[data-label="${label}"]`)!.textContent;
    expect(value('Files indexed')).toBe((1500).toLocaleString());
    expect(value('OCR')).toBe('12/1500 images');
    expect(value('Semantic vectors')).toBe('not built');
    expect(value('DB size')).toBe('50.0 MB');
    expect(value('Content index')).toBe('1.0 KB');
    expect(value('Last sync')).toBe('never');
    expect(value('Last full reindex')).toBe('never');
    expect(value('Platform')).toBe('linux (x86_64)');
    expect(value('Desktop version')).toBe('0.1.0');
    expect(value('varlo CLI version')).toBe('varlo 2.4.1');
  });

  it('leaves out Index Status and the platform without a report, and keeps Reindex', async () => {
    shell.manual('get_varlo_version');
    await ready(null);
    expect(screen.queryByText('Index Status')).toBeNull();
    expect(screen.queryByText('Platform')).toBeNull();
    expect(screen.getByText('Rebuild Index')).toBeInTheDocument();
    expect(document.querySelector('[data-label="varlo CLI version"]')!.textContent).toBe('...');
  });

  it('shows the sync status; "complete" goes after 3 s and asks for the figures again, an error stays', async () => {
    await ready();
    await shell.emit('index-sync', 'syncing');
    expect(screen.getByText('Sync: syncing')).toBeInTheDocument();
    const before = reports();
    await shell.emit('index-sync', 'complete');
    expect(reports()).toBe(before + 1);
    await pause(2999);
    expect(screen.getByText('Sync: complete')).toBeInTheDocument();
    await pause(1);
    expect(screen.queryByText(/Sync:/)).toBeNull();
    await shell.emit('index-sync', 'error: sync timed out');
    await pause(10_000);
    expect(screen.getByText('Sync: error: sync timed out')).toBeInTheDocument();
  });

  it('follows the first sync of an empty index as well', async () => {
    await ready();
    await shell.emit('index-progress', 'Starting initial sync...');
    expect(screen.getByText('Sync: Starting initial sync...')).toBeInTheDocument();
    const before = reports();
    await shell.emit('index-progress', 'Initial sync complete');
    expect(screen.getByText('Sync: Initial sync complete')).toBeInTheDocument();
    expect(reports()).toBe(before + 1);
    await pause(3000);
    expect(screen.queryByText(/Sync:/)).toBeNull();
    await shell.emit('index-progress', 'Initial sync error: varlo exited 2 (stderr: )');
    await pause(10_000);
    expect(screen.getByText('Sync: Initial sync error: varlo exited 2 (stderr: )')).toBeInTheDocument();
  });

  it('shows a sync that began before the page listened, unless newer news comes before the answer', async () => {
    shell.answer('get_sync_status', 'Starting initial sync...');
    await ready();
    expect(screen.getByText('Sync: Starting initial sync...')).toBeInTheDocument();
    await shell.emit('index-progress', 'Initial sync complete');
    expect(screen.getByText('Sync: Initial sync complete')).toBeInTheDocument();
  });

  it('keeps the news heard while it asked what runs', async () => {
    shell.manual('get_sync_status');
    await ready();
    await shell.emit('index-sync', 'error: sync timed out');
    await shell.resolve(shell.last('get_sync_status'), 'syncing');
    expect(screen.getByText('Sync: error: sync timed out')).toBeInTheDocument();
    expect(screen.queryByText('Sync: syncing')).toBeNull();
  });

  it('rebuilds only after the second click, refreshes the report, and shows a failure', async () => {
    shell.manual('run_reindex');
    await ready();
    await user.click(screen.getByText('Rebuild Index'));
    expect(shell.of('run_reindex')).toHaveLength(0);
    await user.click(screen.getByText('Cancel'));
    expect(screen.getByText('Rebuild Index')).toBeInTheDocument();
    await user.click(screen.getByText('Rebuild Index'));
    await user.click(screen.getByText('Confirm rebuild'));
    expect(shell.of('run_reindex')).toHaveLength(1);
    const busy = screen.getByText('Rebuilding...');
    expect(busy).toBeDisabled();
    await user.click(busy);
    expect(shell.of('run_reindex')).toHaveLength(1);
    expect(screen.queryByText('Index rebuilt')).toBeNull();
    const before = reports();
    await shell.resolve(shell.last('run_reindex'), 'done');
    expect(reports()).toBe(before + 1);
    expect(screen.getByText('Index rebuilt')).toBeInTheDocument();

    await user.click(screen.getByText('Rebuild Index'));
    await user.click(screen.getByText('Confirm rebuild'));
    expect(screen.queryByText('Index rebuilt')).toBeNull();
    await shell.reject(shell.last('run_reindex'), 'sync already in progress');
    expect(screen.getByText('Reindex failed: sync already in progress')).toBeInTheDocument();
    expect(screen.getByText('Rebuild Index')).toBeInTheDocument();
  });

  it('names the key service and opens its key page and the source page as the build sets them', async () => {
    shell.answer('plugin:opener|open_url', null).buildSettings({
      repositoryUrl: 'https://code.example.org/ann/varlo',
      keyServiceName: 'Vectorly',
      keyServiceKeyPrefix: 'vk-',
      keyServiceUrl: 'https://console.vectorly.example/keys',
      keyServiceDomain: 'vectorly.example',
    });
    await ready();
    expect(screen.getByText('Vectorly API key:')).toBeInTheDocument();
    expect(screen.getByLabelText('API key')).toHaveAttribute('placeholder', 'vk-...');
    await user.click(screen.getByText('Get an API key at vectorly.example'));
    await user.click(screen.getByText('GitHub'));
    expect(shell.of('plugin:opener|open_url').map((c) => c.args.url)).toEqual([
      'https://console.vectorly.example/keys',
      'https://code.example.org/ann/varlo',
    ]);
  });

  it('offers no link to a key page or source page that the build does not name', async () => {
    shell.buildSettings({ repositoryUrl: '', keyServiceUrl: '' });
    await ready();
    expect(screen.getByText('API key:')).toBeInTheDocument();
    expect(screen.getByLabelText('API key')).toHaveAttribute('placeholder', '...');
    expect(screen.queryByText(/Get an API key/)).toBeNull();
    expect(screen.queryByText('GitHub')).toBeNull();
    expect(screen.getByText('Desktop version')).toBeInTheDocument();
  });
});
