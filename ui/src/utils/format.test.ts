import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ARCHIVE_EXTS,
  AUDIO_EXTS,
  CODE_EXTS,
  IMAGE_EXTS,
  MD_EXTS,
  TEXT_EXTS,
  VIDEO_EXTS,
  formatDate,
  formatSize,
  previewKind,
} from './format';

describe('previewKind', () => {
  it.each([
    [{ is_dir: true, file_type: 'md' }, 'icon'],
    [{ is_dir: false, file_type: 'PNG' }, 'image'],
    [{ is_dir: false, file_type: null }, 'icon'],
    [{ is_dir: false, file_type: 'bmp' }, 'image'],
    [{ is_dir: false, file_type: 'svg' }, 'image'],
    [{ is_dir: false, file_type: 'Pdf' }, 'pdf'],
    [{ is_dir: false, file_type: 'html' }, 'code'],
    [{ is_dir: false, file_type: 'json' }, 'text'],
    [{ is_dir: false, file_type: 'env' }, 'text'],
    [{ is_dir: false, file_type: 'mdx' }, 'markdown'],
    [{ is_dir: false, file_type: 'docx' }, 'icon'],
    [{ is_dir: false, file_type: 'mp4' }, 'icon'],
    [{ is_dir: false, file_type: 'zip' }, 'icon'],
    [{ is_dir: false, file_type: 'tsx.bak' }, 'icon'],
    [{ is_dir: false, file_type: 'j' }, 'icon'],
    [{ is_dir: false, file_type: '' }, 'icon'],
  ] as const)('%o gives %s', (r, kind) => {
    expect(previewKind(r)).toBe(kind);
  });

  it('keeps the extension lists apart', () => {
    const all = [IMAGE_EXTS, TEXT_EXTS, MD_EXTS, CODE_EXTS, VIDEO_EXTS, AUDIO_EXTS, ARCHIVE_EXTS].flat();
    expect(new Set(all).size).toBe(all.length);
    expect(all).not.toContain('pdf');
    expect(all).not.toContain('docx');
  });
});

describe('formatSize', () => {
  it.each([
    [null, '—'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1280, '1.3 KB'],
    [1075, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.0 GB'],
    [5 * 1024 ** 4, '5120.0 GB'],
  ])('%s bytes give %s', (n, text) => {
    expect(formatSize(n)).toBe(text);
  });
});

describe('formatDate', () => {
  // A fixed local "now": 16 March 2024, 10:30.
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2024, 2, 16, 10, 30));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const time = (d: Date) => d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

  it.each([null, ''])('%o gives a dash', (v) => {
    expect(formatDate(v)).toBe('—');
  });

  it.each([
    ['earlier today', new Date(2024, 2, 16, 0, 5), 'Today at '],
    ['later today', new Date(2024, 2, 16, 23, 50), 'Today at '],
    ['yesterday at 23:59', new Date(2024, 2, 15, 23, 59), 'Yesterday at '],
    ['yesterday just after midnight', new Date(2024, 2, 15, 0, 1), 'Yesterday at '],
  ])('%s', (_, d, prefix) => {
    expect(formatDate(d.toISOString())).toBe(prefix + time(d));
  });

  it('writes a moment two days back, or tomorrow, as the full date and time', () => {
    for (const d of [new Date(2024, 2, 14, 15, 7), new Date(2024, 2, 17, 9, 0)]) {
      const text = formatDate(d.toISOString());
      expect(text).not.toMatch(/^(Today|Yesterday)/);
      expect(text).toBe(
        d.toLocaleString(undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }),
      );
      expect(text).toContain(String(d.getFullYear()));
    }
  });

  it('counts yesterday by the calendar, not by 24 hours', () => {
    vi.setSystemTime(new Date(2024, 2, 16, 0, 10));
    // Twenty minutes back, but on the previous day.
    expect(formatDate(new Date(2024, 2, 15, 23, 50).toISOString())).toMatch(/^Yesterday at /);
  });

  it('shows a text that is no date-time as given', () => {
    expect(formatDate('not a date')).toBe('not a date');
  });
});
