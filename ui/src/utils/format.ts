// Display texts for engine values, and how a search hit is previewed. Pure functions, no state.
import type { SearchResult } from '../shell';

export const IMAGE_EXTS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic', 'bmp', 'svg'];
export const TEXT_EXTS = ['txt', 'log', 'csv', 'json', 'jsonl', 'yml', 'yaml', 'xml', 'toml', 'ini', 'env'];
export const MD_EXTS = ['md', 'markdown', 'mdx'];
export const CODE_EXTS = [
  'rs', 'ts', 'tsx', 'js', 'jsx', 'py', 'go', 'swift', 'java', 'c', 'cpp', 'h', 'hpp', 'rb', 'php', 'sh', 'bash',
  'zsh', 'css', 'scss', 'vue', 'svelte', 'html', 'sql', 'kt', 'dart', 'lua', 'r', 'pl', 'scala', 'ex', 'exs', 'clj',
];
export const VIDEO_EXTS = ['mp4', 'mov', 'avi', 'mkv', 'webm'];
export const AUDIO_EXTS = ['mp3', 'wav', 'm4a', 'flac', 'ogg'];
export const ARCHIVE_EXTS = ['zip', 'tar', 'gz', 'rar', '7z'];

export type PreviewKind = 'image' | 'pdf' | 'markdown' | 'text' | 'code' | 'icon';

/** The extension of a hit, lower-cased; empty when the engine gave none. */
export function extensionOf(r: Pick<SearchResult, 'file_type'>): string {
  return (r.file_type ?? '').toLowerCase();
}

export function previewKind(r: Pick<SearchResult, 'is_dir' | 'file_type'>): PreviewKind {
  if (r.is_dir) return 'icon';
  const ext = extensionOf(r);
  if (IMAGE_EXTS.includes(ext)) return 'image';
  if (ext === 'pdf') return 'pdf';
  if (MD_EXTS.includes(ext)) return 'markdown';
  if (TEXT_EXTS.includes(ext)) return 'text';
  if (CODE_EXTS.includes(ext)) return 'code';
  return 'icon';
}

const UNITS: [number, string][] = [
  [1024 ** 3, 'GB'],
  [1024 ** 2, 'MB'],
  [1024, 'KB'],
];

export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return '—';
  if (bytes < 1024) return `${bytes} B`;
  const [unit, name] = UNITS.find(([u]) => bytes >= u)!;
  // Whole tenths, ties upwards; the unit is a power of two, so the quotient is exact below 2^53.
  const tenths = Math.floor((bytes * 10) / unit + 0.5);
  return `${Math.floor(tenths / 10)}.${tenths % 10} ${name}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function timeOfDay(d: Date): string {
  return d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

export function formatDate(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return '—';
  const d = new Date(text);
  // A text that is not a date-time is shown as the engine gave it.
  if (Number.isNaN(d.getTime())) return text;
  const now = new Date();
  if (sameDay(d, now)) return `Today at ${timeOfDay(d)}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return `Yesterday at ${timeOfDay(d)}`;
  return d.toLocaleString(undefined, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}
