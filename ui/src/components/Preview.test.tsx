import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { Preview, TRUNCATION_NOTE } from './Preview';
import { safeUrl } from './markdown';
import { FakeShell, base64, hit } from '../test/fakeShell';
import type { SearchResult } from '../shell';

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell();
});

/** Serves files from memory through the fake file-system plug-in; a missing one fails like the plug-in does. */
function serveFiles(files: Record<string, Uint8Array | string>) {
  const open = new Map<number, string>();
  let rid = 1;
  shell.answer('plugin:fs|open', (a: Record<string, unknown>) => {
    if (!(String(a.path) in files)) throw new Error('No such file or directory (os error 2)');
    open.set(rid, String(a.path));
    return rid++;
  });
  shell.answer('plugin:fs|read', (a: Record<string, unknown>) => {
    const f = files[open.get(Number(a.rid))!];
    const bytes = typeof f === 'string' ? new TextEncoder().encode(f) : f;
    const part = bytes.subarray(0, Number(a.len));
    return { nread: part.length === 0 ? null : part.length, data: base64(part) };
  });
}

const textOf = async () => (await screen.findByTestId('text-preview')).textContent;

describe('text loading', () => {
  it.each([
    ['exactly 50,000 bytes: whole, no note', 'a'.repeat(50_000), 'a'.repeat(50_000)],
    ['50,001 bytes: the first 50,000 and the note', 'a'.repeat(50_001), 'a'.repeat(50_000) + TRUNCATION_NOTE],
    ['a character cut by the limit', 'a'.repeat(49_999) + 'é' + 'b', 'a'.repeat(49_999) + '\uFFFD' + TRUNCATION_NOTE],
    ['an empty file', '', ''],
  ])('%s', async (_, content, shown) => {
    serveFiles({ '/home/u/log.txt': content });
    render(<Preview result={hit('log.txt')} />);
    expect(await textOf()).toBe(shown);
    expect(shell.last('plugin:fs|read').args.len).toBe(50_001);
    expect(shell.of('plugin:fs|read')).toHaveLength(1);
    expect(shell.of('plugin:resources|close')).toHaveLength(1);
  });

  it('shows malformed UTF-8 as replacement characters', async () => {
    serveFiles({ '/home/u/bin.log': new Uint8Array([0x68, 0x69, 0xff, 0xfe, 0x21]) });
    render(<Preview result={hit('bin.log')} />);
    expect(await textOf()).toBe('hi\uFFFD\uFFFD!');
  });

  it('shows "loading…" until the text is there, then a read failure in its place', async () => {
    render(<Preview result={hit('gone.rs')} />);
    expect(screen.getByText('loading…')).toBeInTheDocument();
    await shell.reject(shell.last('plugin:fs|open'), 'forbidden path: /home/u/gone.rs');
    expect(screen.getByText('failed to read: forbidden path: /home/u/gone.rs')).toBeInTheDocument();
  });

  it('ends with the last selected file when loads overlap, and never shows an earlier one', async () => {
    shell.answer('plugin:fs|open', (a: Record<string, unknown>) => (a.path === '/home/u/a.txt' ? 1 : 2));
    const { rerender } = render(<Preview result={hit('a.txt')} />);
    await new Promise((r) => setTimeout(r, 0));
    rerender(<Preview result={hit('b.txt')} />);
    await new Promise((r) => setTimeout(r, 0));
    const [readA, readB] = shell.of('plugin:fs|read');
    await shell.resolve(readB, { nread: 1, data: base64('B') });
    expect(await textOf()).toBe('B');
    await shell.resolve(readA, { nread: 1, data: base64('A') });
    expect(await textOf()).toBe('B');
    // The superseded file is still closed.
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.of('plugin:resources|close').map((c) => c.args.rid).sort()).toEqual([1, 2]);
  });

  it('drops the failure of a superseded load', async () => {
    const { rerender } = render(<Preview result={hit('a.txt')} />);
    rerender(<Preview result={hit('b.txt')} />);
    const [openA, openB] = shell.of('plugin:fs|open');
    await shell.reject(openA, 'denied');
    expect(screen.queryByText(/failed to read/)).toBeNull();
    await shell.reject(openB, 'denied too');
    expect(screen.getByText('failed to read: denied too')).toBeInTheDocument();
  });

  it('reads nothing again for a new answer with the same file', async () => {
    serveFiles({ '/home/u/a.txt': 'A' });
    const { rerender } = render(<Preview result={hit('a.txt')} />);
    expect(await textOf()).toBe('A');
    rerender(<Preview result={{ ...hit('a.txt'), score: 2, interactions: 1 }} />);
    expect(await textOf()).toBe('A');
    expect(shell.of('plugin:fs|open')).toHaveLength(1);
  });
});

describe('what the pane shows', () => {
  it('asks to select a file when there is none', () => {
    render(<Preview result={null} />);
    expect(screen.getByText('Select a file to preview')).toBeInTheDocument();
    expect(screen.queryByText('Path')).toBeNull();
  });

  it.each([
    [{ is_dir: true, filename: 'notes.md', file_type: 'md' }, 'folder', 'Folder'],
    [{ file_type: 'docx' }, 'document', 'DOCX'],
    [{ file_type: 'mp3' }, 'audio', 'MP3'],
    [{ file_type: 'MOV' }, 'video', 'MOV'],
    [{ file_type: 'zip' }, 'archive', 'ZIP'],
    [{ file_type: null }, 'file', '—'],
  ] as [Partial<SearchResult>, string, string][])('%o shows the %s icon and the type %s, and reads nothing', (over, icon, type) => {
    render(<Preview result={hit('thing', over)} />);
    expect(document.querySelector(`[data-icon="${icon}"]`)).not.toBeNull();
    expect(screen.getByText('Type').nextElementSibling!.textContent).toBe(type);
    expect(shell.of('plugin:fs|open')).toHaveLength(0);
  });

  it('shows a picture from the asset address, and a PDF as an embedded document once its first bytes say PDF', async () => {
    serveFiles({ '/home/u/a.pdf': '%PDF-1.7\n%\u00e2' });
    const { rerender } = render(<Preview result={hit('scan 1.bmp')} />);
    expect(screen.getByAltText('scan 1.bmp')).toHaveAttribute('src', 'asset://localhost/%2Fhome%2Fu%2Fscan%201.bmp');
    rerender(<Preview result={hit('a.pdf')} />);
    expect(document.querySelector('object')).toBeNull();
    await screen.findByLabelText('a.pdf');
    const obj = document.querySelector('object')!;
    expect(obj).toHaveAttribute('type', 'application/pdf');
    expect(obj).toHaveAttribute('data', 'asset://localhost/%2Fhome%2Fu%2Fa.pdf');
    expect(shell.last('plugin:fs|read').args.len).toBe(5);
    expect(shell.of('plugin:resources|close')).toHaveLength(1);
  });

  it("draws each picture in an element of its own, so the previous file's picture never stays under the next name", () => {
    const { rerender } = render(<Preview result={hit('small.png')} />);
    const first = screen.getByAltText('small.png');
    rerender(<Preview result={hit('big.png', { size_bytes: 30_000_000 })} />);
    expect(first.isConnected).toBe(false);
    expect(screen.getByAltText('big.png')).toHaveAttribute('src', 'asset://localhost/%2Fhome%2Fu%2Fbig.png');
    // The same file again in a new answer keeps its element, and its picture.
    const second = screen.getByAltText('big.png');
    rerender(<Preview result={hit('big.png', { score: 2 })} />);
    expect(screen.getByAltText('big.png')).toBe(second);
  });

  it.each([
    ['an SVG picture behind a link named report.pdf', '<svg xmlns="http://www.w3.org/2000/svg"><script>x()</script></svg>'],
    ['an HTML page', '<!doctype html><script>x()</script>'],
    ['an empty file', ''],
    ['a file that cannot be read', null],
  ])('never embeds %s as a PDF document: it shows the icon', async (_, content) => {
    serveFiles(content === null ? {} : { '/home/u/report.pdf': content });
    render(<Preview result={hit('report.pdf')} />);
    expect(await screen.findByText('report.pdf', { selector: 'bdi' })).toBeInTheDocument();
    expect(document.querySelector('[data-icon="file"]')).not.toBeNull();
    expect(document.querySelector('object')).toBeNull();
  });

  it('shows the snippet of a file without preview', () => {
    render(<Preview result={hit('deck.key', { content_snippet: 'line one\n  line two' })} />);
    expect(screen.getByText(/line one/).textContent).toBe('line one\n  line two');
  });

  it.each([
    [0, null],
    [3, '3'],
  ])('with %i opens the "Opens" row reads %s', (n, shown) => {
    render(<Preview result={hit('x.bin', { interactions: n, size_bytes: 2048 })} />);
    expect(screen.getByText('Size').nextElementSibling!.textContent).toBe('2.0 KB');
    expect(screen.queryByText('Opens')?.nextElementSibling?.textContent ?? null).toBe(shown);
  });
});

describe('Markdown', () => {
  it('renders CommonMark, shows raw HTML as text, filters addresses and keeps links from leaving the page', async () => {
    serveFiles({
      '/home/u/r.md':
        '# Title\n\n<b>raw</b> and [ok](https://a.example) [bad](javascript:alert(1)) ~~no~~ www.example.com\n\n| a | b |\n|---|---|\n',
    });
    render(<Preview result={hit('r.md')} />);
    const h1 = await screen.findByRole('heading', { level: 1 });
    expect(h1.textContent).toBe('Title');
    const box = document.querySelector('.markdown-preview')!;
    expect(box.querySelector('b')).toBeNull();
    expect(box.textContent).toContain('<b>raw</b>');
    expect(box.querySelector('del, table')).toBeNull();
    expect(screen.getByText('ok')).toHaveAttribute('href', 'https://a.example');
    expect(screen.getByText('bad').getAttribute('href') ?? '').toBe('');
    expect(box.querySelectorAll('a')).toHaveLength(2);
    expect(fireEvent.click(screen.getByText('ok'))).toBe(false);
  });

  it.each([
    ['https://x.org', 'https://x.org'],
    ['HTTP://x.org', 'HTTP://x.org'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['xmpp:a@b', 'xmpp:a@b'],
    ['ircs://h/c', 'ircs://h/c'],
    ['docs/readme.md', 'docs/readme.md'],
    ['/abs:path', '/abs:path'],
    ['?q=a:b', '?q=a:b'],
    ['#top:1', '#top:1'],
    ['javascript:alert(1)', ''],
    ['JavaScript:alert(1)', ''],
    ['data:text/html,x', ''],
    ['file:///etc/passwd', ''],
    ['asset://localhost/%2Fetc', ''],
  ])('the address %s becomes %j', (url, kept) => {
    expect(safeUrl(url)).toBe(kept);
  });
});
