// A value that follows another one once it has stood unchanged for a while.
import { useCallback, useEffect, useState } from 'react';

export function useDebounced<T>(value: T, delayMs: number): T {
  return useDebouncedOrNow(value, delayMs)[0];
}

/** As `useDebounced`, with a way to take a value at once, without waiting for the pause. */
export function useDebouncedOrNow<T>(value: T, delayMs: number): [T, (now: T) => void] {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setSettled(value), delayMs);
    return () => clearTimeout(t);
  }, [value, delayMs]);
  const settleNow = useCallback((now: T) => setSettled(now), []);
  return [settled, settleNow];
}
