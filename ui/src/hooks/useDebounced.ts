// A value that follows another one once it has stood unchanged for a while.
import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * The value once it has stood unchanged for `delayMs`. `onSettle`, when given, is called with each newly settled
 * value from the timer itself, before the settled value is drawn: what follows from the pause starts at once,
 * without waiting for the page to draw again.
 */
export function useDebounced<T>(value: T, delayMs: number, onSettle?: (settled: T) => void): T {
  return useDebouncedOrNow(value, delayMs, onSettle)[0];
}

/**
 * As `useDebounced`, with a way to take a value at once, without waiting for the pause. A value taken at once is
 * handed to `onSettle` there and then, and not again when the pause ends on the same value.
 */
export function useDebouncedOrNow<T>(
  value: T,
  delayMs: number,
  onSettle?: (settled: T) => void,
): [T, (now: T) => void] {
  const [settled, setSettled] = useState(value);
  const settledRef = useRef(value);
  const onSettleRef = useRef(onSettle);
  onSettleRef.current = onSettle;
  const settle = useCallback((now: T) => {
    if (!Object.is(settledRef.current, now)) {
      settledRef.current = now;
      onSettleRef.current?.(now);
    }
    setSettled(now);
  }, []);
  useEffect(() => {
    const t = setTimeout(() => settle(value), delayMs);
    return () => clearTimeout(t);
  }, [value, delayMs, settle]);
  return [settled, settle];
}
