import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { loadView, Root } from '../Root';
import { ErrorBoundary } from './ErrorBoundary';
import { UpdateBanner } from './UpdateBanner';
import { FakeShell } from '../test/fakeShell';
import { useDebounced } from '../hooks/useDebounced';
import { act } from 'react';

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const UPDATE = { rid: 4, version: '0.2.0', currentVersion: '0.1.0', date: null, body: null };

describe('page root', () => {
  it.each([
    ['settings', 'settings-root'],
    ['main', 'overlay-root'],
    ['other', 'overlay-root'],
  ])('the window %s shows %s', async (label, cls) => {
    render(<Root view={await loadView(label)} />);
    expect(document.querySelector(`.${cls}`)).not.toBeNull();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });
});

describe('error boundary', () => {
  function Bomb({ value }: { value: unknown }): never {
    throw value;
  }

  it.each([
    [new Error('render exploded'), 'render exploded'],
    [{ message: 'thrown object' }, 'thrown object'],
    ['a bare string', 'An unexpected error occurred.'],
    [new Error(''), 'An unexpected error occurred.'],
  ])('shows the reload screen for %o', (value, text) => {
    // The page reports errors thrown while drawing; the test expects them and keeps them off its output.
    const quiet = (e: ErrorEvent) => e.preventDefault();
    window.addEventListener('error', quiet);
    render(
      <ErrorBoundary>
        <Bomb value={value} />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();
    expect(document.querySelector('.overlay-root')).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith('ErrorBoundary caught:', value, expect.any(String));
    window.removeEventListener('error', quiet);
  });
});

describe('update banner', () => {
  it('shows nothing without an update, and logs a failed check', async () => {
    render(<UpdateBanner />);
    await shell.reject(shell.last('plugin:updater|check'), 'feed unreachable');
    expect(screen.queryByText(/Update available/)).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Update check failed:', expect.anything());
  });

  it('offers the update, installs and relaunches', async () => {
    const user = userEvent.setup();
    render(<UpdateBanner />);
    await shell.resolve(shell.last('plugin:updater|check'), UPDATE);
    expect(screen.getByText('Update available: v0.2.0')).toBeInTheDocument();
    await user.click(screen.getByText('Update now'));
    expect(screen.getByText('Installing...')).toBeDisabled();
    expect(shell.of('plugin:updater|check')).toHaveLength(2);
    await shell.resolve(shell.last('plugin:updater|check'), { ...UPDATE, rid: 5 });
    expect(shell.last('plugin:updater|download_and_install').args).toEqual({ rid: 5 });
    await shell.resolve(shell.last('plugin:updater|download_and_install'), null);
    expect(shell.of('plugin:process|restart')).toHaveLength(1);
  });

  it('stays as it was when the feed offers nothing any more', async () => {
    const user = userEvent.setup();
    render(<UpdateBanner />);
    await shell.resolve(shell.last('plugin:updater|check'), UPDATE);
    await user.click(screen.getByText('Update now'));
    await shell.resolve(shell.last('plugin:updater|check'), null);
    expect(screen.getByText('Update now')).toBeEnabled();
    expect(screen.getByText('Update available: v0.2.0')).toBeInTheDocument();
  });

  it.each(['plugin:updater|download_and_install', 'plugin:process|restart'])(
    'reads "Update failed" with "Retry" when %s fails, and can be put off with "Later"',
    async (failing) => {
      const user = userEvent.setup();
      shell.answer('plugin:updater|check', UPDATE);
      if (failing !== 'plugin:updater|download_and_install') shell.answer('plugin:updater|download_and_install', null);
      render(<UpdateBanner />);
      await user.click(await screen.findByText('Update now'));
      await shell.reject(await vi.waitFor(() => shell.last(failing)), 'signature does not verify');
      expect(screen.getByText('Update failed')).toBeInTheDocument();
      expect(console.error).toHaveBeenCalledWith('Update install failed:', expect.anything());
      await user.click(screen.getByText('Retry'));
      expect(screen.getByText('Installing...')).toBeInTheDocument();
      await user.click(screen.getByText('Later'));
      expect(screen.queryByText(/Update|Installing/)).toBeNull();
    },
  );
});

describe('useDebounced', () => {
  function Echo() {
    const [v, setV] = useState('first');
    const d = useDebounced(v, 200);
    return (
      <div>
        <input aria-label="v" value={v} onChange={(e) => setV(e.target.value)} />
        <span data-testid="d">{d}</span>
      </div>
    );
  }

  it('starts with the first value and follows a value that stood for the delay', async () => {
    vi.useFakeTimers();
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    render(<Echo />);
    const d = () => screen.getByTestId('d').textContent;
    expect(d()).toBe('first');
    await user.type(screen.getByLabelText('v'), 'x');
    await act(() => vi.advanceTimersByTimeAsync(150));
    await user.type(screen.getByLabelText('v'), 'y');
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(d()).toBe('first');
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(d()).toBe('firstxy');
    vi.useRealTimers();
  });

  it('hands each newly settled value to its callback from the timer, before the page draws it', () => {
    vi.useFakeTimers();
    const seen: [string, string | null][] = [];
    function Settle({ v }: { v: string }) {
      const d = useDebounced(v, 200, (s) => seen.push([s, screen.getByTestId('d').textContent]));
      return <span data-testid="d">{d}</span>;
    }
    const { rerender } = render(<Settle v="a" />);
    rerender(<Settle v="ab" />);
    act(() => vi.advanceTimersByTime(200));
    // Back to the settled value within the pause: nothing new has settled.
    rerender(<Settle v="abc" />);
    rerender(<Settle v="ab" />);
    act(() => vi.advanceTimersByTime(200));
    expect(seen).toEqual([['ab', 'a']]);
    expect(screen.getByTestId('d').textContent).toBe('ab');
    vi.useRealTimers();
  });
});
