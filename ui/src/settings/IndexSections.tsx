// The last sections of the settings window: the index figures, the two-step rebuild and the versions.
import { useEffect, useState } from 'react';
import { HardDrive, Info, RefreshCw } from 'lucide-react';
import { appVersion, errorText, invoke, openUrl, type DoctorReport } from '../shell';
import { formatSize } from '../utils/format';
import { sourceUrl } from '../config';
import { Section } from './Section';

/** A moment in the locale's numeric date and time with seconds; "never" when there is none. */
export function formatTime(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return 'never';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleString();
}

const grouped = (n: number) => n.toLocaleString();

// A figure and its label on one line. A date with its time does not fit beside its label in half of the smallest
// window, so such a cell takes the grid's whole width.
function Cell({ label, value, wide = false }: { label: string; value: string; wide?: boolean }) {
  return (
    <div className={`flex items-center justify-between gap-2 whitespace-nowrap${wide ? ' col-span-2' : ''}`}>
      <span className="c-secondary shrink-0">{label}</span>
      <span className="c-primary min-w-0 truncate" data-label={label}>
        {value}
      </span>
    </div>
  );
}

export function IndexStatusSection({ report, syncStatus }: { report: DoctorReport | null; syncStatus: string | null }) {
  if (!report) return null;
  const { database, ocr, hnsw, content_index } = report;
  return (
    <Section title="Index Status" icon={HardDrive} tone="accent">
      <div className="grid grid-cols-2 gap-x-6 gap-y-1-5 text-sm">
        <Cell label="Files indexed" value={grouped(database.files_indexed)} />
        <Cell label="Content indexed" value={grouped(database.content_indexed)} />
        <Cell label="OCR" value={`${ocr.ocr_completed}/${ocr.total_images} images`} />
        <Cell label="Semantic vectors" value={hnsw.index_exists ? grouped(hnsw.vector_count) : 'not built'} />
        <Cell label="DB size" value={formatSize(database.size_bytes)} />
        <Cell label="Content index" value={formatSize(content_index.size_bytes)} />
        <Cell label="Last sync" value={formatTime(database.last_updated)} wide />
        <Cell label="Last full reindex" value={formatTime(database.last_full_reindex)} wide />
      </div>
      {syncStatus ? <p className="mt-2 text-xs c-tertiary">Sync: {syncStatus}</p> : null}
    </Section>
  );
}

export function ReindexSection({ loadReport }: { loadReport: () => void }) {
  const [running, setRunning] = useState(false);
  const [armed, setArmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  const click = () => {
    if (running) return;
    if (!armed) {
      setArmed(true);
      return;
    }
    setRunning(true);
    setArmed(false);
    setError(null);
    setDone(false);
    invoke('run_reindex')
      .then(
        () => {
          setDone(true);
          loadReport();
        },
        (e) => setError(`Reindex failed: ${errorText(e)}`),
      )
      .finally(() => setRunning(false));
  };

  const look = armed ? 'bg-error c-accent-text' : 'bg-tertiary c-primary border';
  return (
    <Section title="Reindex" icon={RefreshCw} tone="warning">
      <div className="flex items-center gap-3">
        <button type="button" className={`px-3 py-1-5 rounded text-xs font-medium disabled-50 ${look}`} disabled={running} onClick={click}>
          {running ? 'Rebuilding...' : armed ? 'Confirm rebuild' : 'Rebuild Index'}
        </button>
        {armed ? (
          <button type="button" className="text-xs c-secondary" onClick={() => setArmed(false)}>
            Cancel
          </button>
        ) : null}
      </div>
      <p className="mt-1-5 text-xs c-tertiary">Deletes and rebuilds the entire index. May take several minutes.</p>
      {error !== null ? <p className="error-message">{error}</p> : null}
      {done ? <p className="mt-1-5 text-xs c-success">Index rebuilt</p> : null}
    </Section>
  );
}

export function AboutSection({ report }: { report: DoctorReport | null }) {
  const [desktop, setDesktop] = useState('');
  const [engine, setEngine] = useState('');
  const source = sourceUrl();

  useEffect(() => {
    appVersion().then(setDesktop, () => {});
    invoke('get_varlo_version').then(setEngine, () => {});
  }, []);

  return (
    <Section title="About" icon={Info} tone="secondary">
      <div className="flex flex-col gap-1 text-sm">
        <Cell label="Desktop version" value={desktop || '...'} />
        <Cell label="varlo CLI version" value={engine || '...'} />
        {report ? <Cell label="Platform" value={`${report.os.os} (${report.os.arch})`} /> : null}
        {source ? (
          <div className="pt-1">
            <button type="button" className="text-xs c-accent" onClick={() => openUrl(source).catch(() => {})}>
              GitHub
            </button>
          </div>
        ) : null}
      </div>
    </Section>
  );
}
