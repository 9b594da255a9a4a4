// A key cap of the search panel's status bar.
import type { ReactNode } from 'react';

export function Kbd({ children }: { children: ReactNode }) {
  return <span className="inline-block px-1 mx-0-5 text-10 rounded bg-kbd border border-kbd c-secondary align-middle">{children}</span>;
}
