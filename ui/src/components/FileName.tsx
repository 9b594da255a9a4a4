// File names and paths as the user must read them: set apart from the text around them, and with the controls
// that reorder text (embeddings, overrides, isolates) shown as marks instead of obeyed. A name such as
// "invoice<U+202E>gpj.exe" would otherwise read as "invoiceexe.jpg" and hide what kind of file it is.

/** The characters that change the order in which the text after them is drawn. */
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

const mark = (c: string) => `U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;

/** The text with each reordering control written out as "[U+202E]", for places that hold plain text (a tooltip). */
export function visibleControls(text: string): string {
  return text.replace(BIDI_CONTROLS, (c) => `[${mark(c)}]`);
}

/** A name or path isolated from its surroundings, each reordering control in it drawn as a visible mark. */
export function FileName({ text }: { text: string }) {
  const parts: (string | JSX.Element)[] = [];
  let from = 0;
  for (const m of text.matchAll(BIDI_CONTROLS)) {
    if (m.index > from) parts.push(text.slice(from, m.index));
    parts.push(
      <span key={m.index} className="bidi-mark" title="text direction control">
        {mark(m[0])}
      </span>,
    );
    from = m.index + m[0].length;
  }
  if (from < text.length) parts.push(text.slice(from));
  return <bdi>{parts}</bdi>;
}
