// The colour theme: the user's preference, the palette in force, and keeping every window in step.
import { createContext, useCallback, useContext, useEffect, useState } from 'react';
import { invoke, listen } from '../shell';

export type ThemePreference = 'light' | 'dark' | 'system';

export interface ThemeContextValue {
  /** The stored choice; any other text the store holds is kept as it is. */
  preference: string;
  /** The palette in force: "light" or "dark" (or the unknown text itself, which selects the default palette). */
  resolved: string;
  setPreference: (p: ThemePreference) => void;
}

export const ThemeContext = createContext<ThemeContextValue>({
  preference: 'dark',
  resolved: 'dark',
  setPreference: () => {},
});

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemTheme(): 'light' | 'dark' {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

function resolve(p: string): string {
  return p === 'system' ? systemTheme() : p;
}

function writeAttribute(resolved: string) {
  document.documentElement.setAttribute('data-theme', resolved);
}

export function useThemeProvider(): ThemeContextValue {
  const [preference, setPref] = useState<string>(
    () => document.documentElement.getAttribute('data-theme') ?? 'dark',
  );
  // The page is made dark while the provider is created, before any of it is drawn.
  const [resolved, setResolved] = useState<string>(() => {
    writeAttribute('dark');
    return 'dark';
  });

  const apply = useCallback((p: string) => {
    const r = resolve(p);
    writeAttribute(r);
    setPref(p);
    setResolved(r);
  }, []);

  useEffect(() => {
    writeAttribute(resolved);
  }, [resolved]);

  useEffect(() => {
    let live = true;
    invoke('get_theme')
      .then((t) => {
        if (live) apply(t === '' ? 'dark' : t);
      })
      .catch(() => {});
    const unlisten = listen<string>('theme-changed', (payload) => {
      apply(typeof payload === 'string' && payload !== '' ? payload : 'dark');
    });
    return () => {
      live = false;
      unlisten();
    };
  }, [apply]);

  useEffect(() => {
    if (preference !== 'system' || typeof window.matchMedia !== 'function') return;
    const mq = window.matchMedia(DARK_QUERY);
    const onChange = () => setResolved(mq.matches ? 'dark' : 'light');
    mq.addEventListener('change', onChange);
    return () => mq.removeEventListener('change', onChange);
  }, [preference]);

  const setPreference = useCallback(
    (p: ThemePreference) => {
      apply(p);
      invoke('set_theme', { theme: p }).catch(() => {});
    },
    [apply],
  );

  return { preference, resolved, setPreference };
}
