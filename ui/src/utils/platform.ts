// What the web view says about the system; only texts depend on it (key caps, the file manager's name).
export function isMacUserAgent(): boolean {
  return typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');
}

/** The label of the reveal action: the Mac's file manager has a name; elsewhere it is the desktop's own. */
export function revealLabel(): string {
  return isMacUserAgent() ? 'Reveal in Finder' : 'Show in File Manager';
}

/** The toast after a reveal. */
export function revealedToast(): string {
  return isMacUserAgent() ? 'Revealed in Finder' : 'Shown in File Manager';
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
