// The preview of the selected hit: the picture, the PDF, rendered Markdown, the head of a text file, or a large
// icon; and the facts about the file below it.
import { lazy, Suspense, useLayoutEffect, useState, type MouseEvent } from 'react';
import { File, FileArchive, FileHeadphone, FileText, FileVideoCamera, Folder } from 'lucide-react';
import { convertFileSrc, errorText, readFileHead, type SearchResult } from '../shell';
import {
  ARCHIVE_EXTS,
  AUDIO_EXTS,
  VIDEO_EXTS,
  extensionOf,
  formatDate,
  formatSize,
  previewKind,
  type PreviewKind,
} from '../utils/format';
import { safeUrl } from './markdown';
import { FileName, visibleControls } from './FileName';

export const MAX_PREVIEW_BYTES = 50_000;
export const TRUNCATION_NOTE = '\n\n… (truncated)';

/** The text shown for the bytes read: at most MAX_PREVIEW_BYTES of them, with a note when there were more. */
export function previewText(bytes: Uint8Array): string {
  const text = new TextDecoder('utf-8').decode(bytes.subarray(0, MAX_PREVIEW_BYTES));
  return bytes.length > MAX_PREVIEW_BYTES ? text + TRUNCATION_NOTE : text;
}

// The Markdown renderer is the largest part of the panel's code and only a Markdown file's preview needs it: it is
// loaded at the first such preview, not with the page.
const Markdown = lazy(() => import('react-markdown'));
const LOADING = <div className="h-full flex items-center justify-center text-xs c-tertiary">loading…</div>;

const isTextKind = (k: PreviewKind | null) => k === 'text' || k === 'code' || k === 'markdown';

const PDF_MAGIC = [0x25, 0x50, 0x44, 0x46, 0x2d]; // "%PDF-"

/** Whether a file's first bytes are those of a PDF document. */
export function isPdfHead(bytes: Uint8Array): boolean {
  return PDF_MAGIC.every((b, i) => bytes[i] === b);
}

function LargeIcon({ result }: { result: SearchResult }) {
  const ext = extensionOf(result);
  const props = { size: 96, 'aria-hidden': true } as const;
  if (result.is_dir) return <Folder {...props} className="c-icon-folder" data-icon="folder" />;
  if (VIDEO_EXTS.includes(ext)) return <FileVideoCamera {...props} className="c-icon-image" data-icon="video" />;
  if (AUDIO_EXTS.includes(ext)) return <FileHeadphone {...props} className="c-warning" data-icon="audio" />;
  if (ARCHIVE_EXTS.includes(ext)) return <FileArchive {...props} className="c-warning" data-icon="archive" />;
  if (ext === 'docx') return <FileText {...props} className="c-icon-doc" data-icon="document" />;
  return <File {...props} className="c-icon-default" data-icon="file" />;
}

// A link inside the preview must not take the panel's page away.
const keepPage = (e: MouseEvent) => {
  if (e.target instanceof Element && e.target.closest('a')) e.preventDefault();
};

function Fact({ label, value, mono }: { label: string; value: string; mono?: boolean }) {
  return (
    <div className="grid grid-label gap-2">
      <span className="c-tertiary">{label}</span>
      <span className={`c-primary truncate ${mono ? 'font-mono text-11' : ''}`} title={visibleControls(value)}>
        <FileName text={value} />
      </span>
    </div>
  );
}

export function Preview({ result }: { result: SearchResult | null }) {
  const kind = result ? previewKind(result) : null;
  const path = result?.path ?? null;
  const [textContent, setTextContent] = useState<string | null>(null);
  const [textError, setTextError] = useState<string | null>(null);
  // Whether the file that the PDF viewer would load is a PDF document: a name says nothing (a link "report.pdf"
  // may lead to a picture with script in it), so its first bytes decide. None until they are known.
  const [isPdf, setIsPdf] = useState<boolean | null>(null);

  // Before paint, so that the previous file's text is never shown for the new one. A load is superseded as soon
  // as another file is selected or the pane goes away; its outcome is then dropped.
  useLayoutEffect(() => {
    let current = true;
    setTextContent(null);
    setTextError(null);
    setIsPdf(null);
    if (path !== null && kind === 'pdf') {
      readFileHead(path, PDF_MAGIC.length, () => current)
        .then((bytes) => {
          if (bytes !== null && current) setIsPdf(isPdfHead(bytes));
        })
        .catch(() => {
          if (current) setIsPdf(false);
        });
    } else if (path !== null && isTextKind(kind)) {
      readFileHead(path, MAX_PREVIEW_BYTES + 1, () => current)
        .then((bytes) => {
          if (bytes !== null && current) setTextContent(previewText(bytes));
        })
        .catch((e) => {
          if (current) setTextError(errorText(e));
        });
    }
    return () => {
      current = false;
    };
  }, [path, kind]);

  if (!result) {
    return <div className="h-full flex items-center justify-center text-sm c-tertiary">Select a file to preview</div>;
  }

  let content;
  if (textError !== null) {
    content = <div className="h-full flex items-center justify-center p-4 text-center text-xs c-error">failed to read: {textError}</div>;
  } else if (kind === 'image') {
    content = (
      <div className="h-full flex items-center justify-center p-4">
        {/* One element per file: a new address on the same element would leave the previous picture on screen,
            under this file's name, until the new one has been decoded. */}
        <img key={result.path} src={convertFileSrc(result.path)} alt={visibleControls(result.filename)} className="max-w-full max-h-full object-contain rounded shadow-lg" />
      </div>
    );
  } else if (kind === 'pdf' && isPdf === null) {
    content = null;
  } else if (kind === 'pdf' && isPdf) {
    content = <object type="application/pdf" data={convertFileSrc(result.path)} className="w-full h-full" aria-label={visibleControls(result.filename)} />;
  } else if (isTextKind(kind) && textContent === null) {
    content = LOADING;
  } else if (kind === 'markdown') {
    content = (
      <Suspense fallback={LOADING}>
        <div className="h-full overflow-y-auto p-5 text-sm">
          <div className="markdown-preview" onClick={keepPage}>
            <Markdown urlTransform={safeUrl}>{textContent}</Markdown>
          </div>
        </div>
      </Suspense>
    );
  } else if (kind === 'text' || kind === 'code') {
    content = <pre className="h-full w-full overflow-auto p-4 text-xs font-mono whitespace-pre c-primary" data-testid="text-preview">{textContent}</pre>;
  } else {
    content = (
      <div className="h-full flex flex-col items-center justify-center gap-4 p-4 text-center">
        <LargeIcon result={result} />
        <div className="text-sm c-primary truncate max-w-90">
          <FileName text={result.filename} />
        </div>
        {result.content_snippet ? (
          <div className="text-xs italic c-secondary max-w-90 whitespace-pre-wrap line-clamp-6">{result.content_snippet}</div>
        ) : null}
      </div>
    );
  }

  const type = result.is_dir ? 'Folder' : result.file_type ? result.file_type.toUpperCase() : '—';
  return (
    <div className="h-full flex flex-col">
      <div className="flex-1 min-h-0 overflow-hidden bg-preview">{content}</div>
      <div className="shrink-0 px-4 py-3 text-xs flex flex-col gap-1-5 border-t">
        <Fact label="Path" value={result.path} mono />
        <Fact label="Type" value={type} />
        <Fact label="Size" value={formatSize(result.size_bytes)} />
        <Fact label="Modified" value={formatDate(result.modified)} />
        {result.interactions > 0 ? <Fact label="Opens" value={String(result.interactions)} /> : null}
      </div>
    </div>
  );
}
