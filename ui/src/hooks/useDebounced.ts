// A value that follows another one once it has stood unchanged for a while.
import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * Calls `onSettle` from the pause's own timer with each value that has stood unchanged for `delayMs` and is not
 * the one last settled; the function returned settles a value at once, without waiting for the pause (and the
 * pause ending on the same value does not settle it again). It holds no state: a value settling draws nothing.
 */
export function useSettle<T>(value: T, delayMs: number, onSettle: (settled: T) => void): (now: T) => void {
  const settledRef = useRef(value);
  const onSettleRef = useRef(onSettle);
  onSettleRef.current = onSettle;
  const settle = useCallback((now: T) => {
    if (Object.is(settledRef.current, now)) return;
    settledRef.current = now;
    onSettleRef.current(now);
  }, []);
  useEffect(() => {
    const t = setTimeout(() => settle(value), delayMs);
    return () => clearTimeout(t);
  }, [value, delayMs, settle]);
  return settle;
}

/**
 * The value once it has stood unchanged for `delayMs`. `onSettle`, when given, is called with each newly settled
 * value from the timer itself, before the settled value is drawn: what follows from the pause starts at once,
 * without waiting for the page to draw again.
 */
export function useDebounced<T>(value: T, delayMs: number, onSettle?: (settled: T) => void): T {
  const [settled, setSettled] = useState(value);
  useSettle(value, delayMs, (now) => {
    onSettle?.(now);
    setSettled(now);
  });
  return settled;
}
