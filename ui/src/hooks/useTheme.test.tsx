import { fireEvent, render, screen } from '@testing-library/react';
import { act } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeContext, useTheme, useThemeProvider } from './useTheme';
import { FakeShell, Failure } from '../test/fakeShell';

let shell: FakeShell;
let systemDark: boolean;
let mqListeners: Set<() => void>;

beforeEach(() => {
  shell = new FakeShell();
  systemDark = true;
  mqListeners = new Set();
  vi.stubGlobal('matchMedia', (q: string) => ({
    media: q,
    get matches() {
      return systemDark;
    },
    addEventListener: (_: string, f: () => void) => mqListeners.add(f),
    removeEventListener: (_: string, f: () => void) => mqListeners.delete(f),
  }));
  return () => vi.unstubAllGlobals();
});

async function switchSystem(dark: boolean) {
  systemDark = dark;
  await act(async () => mqListeners.forEach((f) => f()));
}

function Probe() {
  const { preference, resolved, setPreference } = useTheme();
  return (
    <div>
      <span data-testid="pref">{preference}</span>
      <span data-testid="resolved">{resolved}</span>
      {(['light', 'dark', 'system'] as const).map((p) => (
        <button key={p} onClick={() => setPreference(p)}>
          {p}
        </button>
      ))}
    </div>
  );
}

function Provider() {
  const theme = useThemeProvider();
  return (
    <ThemeContext.Provider value={theme}>
      <Probe />
    </ThemeContext.Provider>
  );
}

const attr = () => document.documentElement.getAttribute('data-theme');
const pref = () => screen.getByTestId('pref').textContent;

describe('colour theme', () => {
  it('is dark before anything is drawn, then takes the stored preference', async () => {
    render(<Provider />);
    expect(attr()).toBe('dark');
    await shell.resolve(shell.last('get_theme'), 'light');
    expect(attr()).toBe('light');
    expect(pref()).toBe('light');
  });

  it.each([
    ['', 'dark', 'dark'],
    ['dark', 'dark', 'dark'],
    ['purple', 'purple', 'purple'],
    ['system', 'system', 'dark'],
  ])('reads the stored text %j as preference %s, palette %s', async (stored, p, resolved) => {
    render(<Provider />);
    await shell.resolve(shell.last('get_theme'), stored);
    expect(pref()).toBe(p);
    expect(attr()).toBe(resolved);
  });

  it('stays dark when get_theme fails, and follows "theme-changed" events in arrival order', async () => {
    render(<Provider />);
    await shell.reject(shell.last('get_theme'), 'store unreadable');
    expect(attr()).toBe('dark');
    await shell.emit('theme-changed', 'light');
    expect(attr()).toBe('light');
    await shell.emit('theme-changed', '');
    expect(attr()).toBe('dark');
    expect(pref()).toBe('dark');
  });

  it('follows the system while "system" is chosen, and stops when another choice is made', async () => {
    shell.answer('set_theme', null);
    render(<Provider />);
    await shell.resolve(shell.last('get_theme'), 'system');
    await switchSystem(false);
    expect(attr()).toBe('light');
    await switchSystem(true);
    expect(attr()).toBe('dark');
    fireEvent.click(screen.getByRole('button', { name: 'dark' }));
    await switchSystem(false);
    expect(attr()).toBe('dark');
    expect(mqListeners.size).toBe(0);
  });

  it('applies a choice at once, stores it, and keeps it when storing fails', async () => {
    shell.answer('set_theme', () => {
      throw new Failure('read-only store');
    });
    render(<Provider />);
    await shell.resolve(shell.last('get_theme'), 'dark');
    fireEvent.click(screen.getByRole('button', { name: 'light' }));
    expect(attr()).toBe('light');
    expect(shell.last('set_theme').args).toEqual({ theme: 'light' });
    await shell.emit('theme-changed', 'light');
    expect(attr()).toBe('light');
  });

  it('gives a dark default outside any provider', () => {
    render(<Probe />);
    expect(pref()).toBe('dark');
    expect(screen.getByTestId('resolved').textContent).toBe('dark');
  });
});
