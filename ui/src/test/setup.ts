import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// Testing Library drains pending work with a zero-delay timer and advances it only through a global `jest`;
// under Vitest's fake timers that timer would never fire without this shim.
(globalThis as unknown as { jest: unknown }).jest = {
  advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms),
};

afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('data-theme');
});

// The preview loads its Markdown renderer at the first Markdown file. Loaded here once, before any test, so that
// a test under fake timers, whose waits pass in no real time, does not end before the module has been read.
await import('react-markdown');
