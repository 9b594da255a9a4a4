// Address rule of the Markdown preview: a link or picture keeps its address only when it is relative or of a
// scheme that cannot run anything in the page.
const SAFE_SCHEMES = ['http', 'https', 'irc', 'ircs', 'mailto', 'xmpp'];

export function safeUrl(url: string): string {
  const colon = url.indexOf(':');
  if (colon === -1) return url;
  for (const c of ['/', '?', '#']) {
    const at = url.indexOf(c);
    if (at !== -1 && at < colon) return url;
  }
  return SAFE_SCHEMES.includes(url.slice(0, colon).toLowerCase()) ? url : '';
}
