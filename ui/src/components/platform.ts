// What the web view says about the system; only key-cap texts depend on it.
export function isMacUserAgent(): boolean {
  return typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');
}

/** The platform name: the client-hint platform where the web view offers one, else the older platform text. */
export function platformName(): string {
  const hinted = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData?.platform;
  return hinted || navigator.platform || '';
}

/** Command or Control: the pages accept either on every system. */
export function hasCommand(e: KeyboardEvent): boolean {
  return e.metaKey || e.ctrlKey;
}
