// The small icon of a result row; its short extension lists are the list's own.
import { File, FileCode, FileImage, FileText, Folder } from 'lucide-react';
import type { SearchResult } from '../shell';
import { extensionOf } from '../utils/format';

const LIST_IMAGE = ['png', 'jpg', 'jpeg', 'heic', 'gif', 'webp', 'svg'];
const LIST_DOC = ['md', 'txt', 'pdf', 'docx', 'csv'];
const LIST_CODE = ['rs', 'ts', 'tsx', 'js', 'py', 'go', 'swift', 'java'];

export type ListIconKind = 'folder' | 'image' | 'doc' | 'code' | 'default';

export function iconFor(r: Pick<SearchResult, 'is_dir' | 'file_type'>): ListIconKind {
  if (r.is_dir) return 'folder';
  const ext = extensionOf(r);
  if (LIST_IMAGE.includes(ext)) return 'image';
  if (LIST_DOC.includes(ext)) return 'doc';
  if (LIST_CODE.includes(ext)) return 'code';
  return 'default';
}

const ICONS = { folder: Folder, image: FileImage, doc: FileText, code: FileCode, default: File };

export function FileIcon({ result }: { result: SearchResult }) {
  const kind = iconFor(result);
  const Icon = ICONS[kind];
  return <Icon size={16} className={`shrink-0 c-icon-${kind}`} data-icon={kind} aria-hidden="true" />;
}
