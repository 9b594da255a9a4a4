// The settings window: the engine's health report kept current while the window is visible, and the sections
// that manage folders, theme, start at login and the API key (the index sections are in IndexSections).
import { useCallback, useEffect, useRef, useState } from 'react';
import type { LucideIcon } from 'lucide-react';
import { Brain, Check, FolderOpen, Keyboard, LoaderCircle, Monitor, Moon, Plus, Power, Sun, X } from 'lucide-react';
import { chooseFolder, errorText, invoke, listen, openUrl, type DoctorReport } from '../shell';
import { useTheme, type ThemePreference } from '../hooks/useTheme';
import { platformName } from '../utils/platform';
import { keyService } from '../config';
import { AboutSection, IndexStatusSection, ReindexSection } from './IndexSections';
import { Section } from './Section';

export const POLL_INTERVAL = 30_000;
export const MAX_FAILURES = 3;
export const SYNC_CLEAR_MS = 3_000;
export const SAVED_MS = 2_000;

function SectionError({ text }: { text: string | null }) {
  return text !== null ? <p className="error-message">{text}</p> : null;
}

function ScanPathsSection({ report, loadReport }: { report: DoctorReport | null; loadReport: () => void }) {
  const [removing, setRemoving] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const remove = (path: string) => {
    setError(null);
    setRemoving(path);
    invoke('remove_scan_path', { path })
      .then(loadReport, (e) => setError(`Failed to remove path: ${errorText(e)}`))
      .finally(() => setRemoving(null));
  };

  const add = async () => {
    setError(null);
    let chosen: string | null;
    try {
      chosen = await chooseFolder();
    } catch {
      return;
    }
    if (chosen === null || chosen === undefined) return;
    try {
      await invoke('add_scan_path', { path: chosen });
      loadReport();
    } catch (e) {
      setError(`Failed to add path: ${errorText(e)}`);
    }
  };

  return (
    <Section title="Scan Paths" icon={FolderOpen} tone="icon-folder">
      <div className="flex flex-col gap-1-5">
        {(report?.scan_paths ?? []).map((p, i) => (
          <div key={`${i}:${p.path}`} className="flex items-center justify-between gap-2 text-sm px-3 py-2 rounded bg-tertiary">
            <span className={`truncate ${p.exists ? 'c-primary' : 'c-error'}`} title={p.path}>
              {p.path}
              {p.exists ? '' : ' (missing)'}
            </span>
            <button
              type="button"
              className="shrink-0 c-tertiary"
              aria-label={`Remove ${p.path}`}
              disabled={removing === p.path}
              onClick={() => remove(p.path)}
            >
              {removing === p.path ? <LoaderCircle size={14} className="animate-spin" /> : <X size={14} />}
            </button>
          </div>
        ))}
      </div>
      <button type="button" className="mt-2 flex items-center gap-1-5 text-xs c-accent" onClick={() => void add()}>
        <Plus size={12} /> Add folder
      </button>
      <SectionError text={error} />
    </Section>
  );
}

const THEME_OPTIONS: { value: ThemePreference; label: string; icon: LucideIcon }[] = [
  { value: 'light', label: 'Light', icon: Sun },
  { value: 'dark', label: 'Dark', icon: Moon },
  { value: 'system', label: 'System', icon: Monitor },
];

function ThemeSection() {
  const { preference, setPreference } = useTheme();
  return (
    <Section title="Appearance" icon={Sun} tone="warning">
      <div className="flex gap-1 rounded-lg p-0-5 bg-tertiary" role="radiogroup" aria-label="Theme">
        {THEME_OPTIONS.map((o) => {
          const Icon = o.icon;
          const on = preference === o.value;
          return (
            <button
              key={o.value}
              type="button"
              role="radio"
              aria-checked={on}
              className={`flex-1 flex items-center justify-center gap-1-5 px-3 py-1-5 rounded-md text-xs font-medium transition-colors ${on ? 'bg-accent c-accent-text' : 'c-secondary'}`}
              onClick={() => setPreference(o.value)}
            >
              <Icon size={14} />
              {o.label}
            </button>
          );
        })}
      </div>
    </Section>
  );
}

// What the row says when the native side runs without its hot key.
const HOTKEY_MISSING: Record<string, string> = {
  taken: 'Taken by another application; the tray icon opens the panel',
  unavailable: 'Not available on this desktop; the tray icon opens the panel',
};

function SearchHotkeySection() {
  // The hot key is Command+Shift+F on a Mac; elsewhere the desktop grabs it as Super+Shift+F.
  const keys = platformName().includes('Mac') ? 'Cmd+Shift+F' : 'Super+Shift+F';
  const [status, setStatus] = useState<string>('active');
  useEffect(() => {
    // The desktop may refuse the hot key later (its portal asks the user first): the native side tells. What it
    // tells before the first answer arrives is newer than that answer.
    let told = false;
    let active = true;
    const off = listen<string>('hotkey-status', (s) => {
      told = true;
      if (typeof s === 'string') setStatus(s);
    });
    invoke('get_hotkey_status').then(
      (s) => {
        if (active && !told) setStatus(s);
      },
      () => {},
    );
    return () => {
      active = false;
      off();
    };
  }, []);
  const missing = HOTKEY_MISSING[status];
  return (
    <Section title="Search Hotkey" icon={Keyboard} tone="warning">
      <div className="flex items-center text-sm c-secondary">
        <kbd className="px-2 py-0-5 rounded text-xs bg-kbd border border-kbd c-primary">{keys}</kbd>
        {missing ? (
          <span className="ml-2 text-xs c-warning" role="status">
            {missing}
          </span>
        ) : (
          <span className="ml-2 text-xs c-tertiary">Customization coming in a future update</span>
        )}
      </div>
    </Section>
  );
}

function LaunchAtLoginSection() {
  const [enabled, setEnabled] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke('get_autostart_status')
      .then((on) => setEnabled(on === true))
      .catch(() => {})
      .finally(() => setLoaded(true));
  }, []);

  if (!loaded) return null;
  const toggle = () => {
    const next = !enabled;
    setError(null);
    invoke('set_autostart', { enabled: next }).then(
      () => setEnabled(next),
      (e) => setError(`Failed to set autostart: ${errorText(e)}`),
    );
  };
  return (
    <Section title="Launch at Login" icon={Power} tone="success">
      <button
        type="button"
        role="switch"
        aria-checked={enabled}
        aria-label="Launch at Login"
        className={`relative block w-10 h-5 rounded-full transition-colors ${enabled ? 'bg-accent' : 'bg-tertiary'}`}
        onClick={toggle}
      >
        <span className={`absolute top-0-5 left-0-5 w-4 h-4 rounded-full bg-white transition-transform ${enabled ? 'translate-x-5' : ''}`} />
      </button>
      <SectionError text={error} />
    </Section>
  );
}

function SemanticSearchSection() {
  const [status, setStatus] = useState<string | null>(null);
  const [key, setKey] = useState('');
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    invoke('get_api_key_status').then(setStatus, () => setStatus('unknown'));
    return () => clearTimeout(savedTimer.current);
  }, []);

  const trimmed = key.trim();
  const save = async () => {
    if (trimmed === '' || saving) return;
    setSaving(true);
    setError(null);
    try {
      await invoke('set_api_key', { key: trimmed });
      setStatus('configured');
      setKey('');
      setSaved(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
    } catch (e) {
      setError(`Failed to save key: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  };

  const configured = status === 'configured';
  const service = keyService();
  return (
    <Section title="Semantic Search" icon={Brain} tone="icon-image">
      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-2 text-sm">
          <span className="c-secondary">{service.name ? `${service.name} API key:` : 'API key:'}</span>
          <span className={configured ? 'c-success' : 'c-tertiary'}>{configured ? 'configured' : 'not configured'}</span>
        </div>
        <div className="flex gap-2">
          <input
            type="password"
            aria-label="API key"
            className="flex-1 min-w-0 px-2-5 py-1-5 rounded text-sm outline-none bg-tertiary border c-primary"
            placeholder={`${service.keyPrefix}...`}
            value={key}
            onChange={(e) => setKey(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void save();
            }}
          />
          <button
            type="button"
            className="px-3 py-1-5 rounded text-xs font-medium bg-accent c-accent-text disabled-40"
            disabled={saving || trimmed === ''}
            onClick={() => void save()}
          >
            {saved ? <Check size={14} aria-label="Saved" /> : saving ? '...' : 'Save'}
          </button>
        </div>
        {/* The error keeps its own 6 px under the link, outside the column's gaps. */}
        <div className="flex flex-col items-start">
          {/* Only a build that names the service's key page offers a link to it. */}
          {service.url ? (
            <button type="button" className="text-xs c-accent" onClick={() => openUrl(service.url).catch(() => {})}>
              Get an API key at {service.domain || service.url}
            </button>
          ) : null}
          <SectionError text={error} />
        </div>
      </div>
    </Section>
  );
}

function isVisible(): boolean {
  return document.visibilityState === 'visible';
}

export default function Settings() {
  const [report, setReport] = useState<DoctorReport | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [syncStatus, setSyncStatus] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const failures = useRef(0);
  const live = useRef(true);

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const request = useCallback(
    (counted: boolean) => {
      invoke('get_doctor_report')
        .then(
          (r) => {
            if (!live.current) return;
            setReport(r);
            setError(null);
            if (counted) failures.current = 0;
          },
          (e) => {
            if (!live.current) return;
            setError(errorText(e));
            if (counted) {
              failures.current += 1;
              if (failures.current >= MAX_FAILURES && timer.current !== null) stopTimer();
            }
          },
        )
        .finally(() => {
          if (live.current) setLoading(false);
        });
    },
    [stopTimer],
  );

  const loadReport = useCallback(() => request(false), [request]);

  useEffect(() => {
    live.current = true;
    const poll = () => request(true);
    const startTimer = () => {
      if (timer.current !== null) return;
      failures.current = 0;
      timer.current = setInterval(poll, POLL_INTERVAL);
    };
    poll();
    if (isVisible()) startTimer();
    const onVisibility = () => {
      if (isVisible()) {
        poll();
        startTimer();
      } else {
        stopTimer();
      }
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      live.current = false;
      stopTimer();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [request, stopTimer]);

  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    let heard = false;
    let active = true;
    // The background syncs (the first one of an empty index says "index-progress", the periodic ones
    // "index-sync") and the user's own: the last news stands until the next, a finished sync for 3 s, and the
    // figures are asked for again once one has finished.
    const follow = (payload: unknown) => {
      heard = true;
      const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
      setSyncStatus(text);
      if (text === 'complete' || text === 'Initial sync complete') {
        timers.push(setTimeout(() => setSyncStatus(null), SYNC_CLEAR_MS));
        loadReport();
      }
    };
    const offSync = listen<string>('index-sync', follow);
    const offProgress = listen<string>('index-progress', follow);
    // A page that loads while a sync runs has missed the news that it began: it asks once. News heard before
    // the answer is newer than the answer.
    invoke('get_sync_status').then(
      (running) => {
        if (active && !heard && typeof running === 'string' && running !== '') follow(running);
      },
      () => {},
    );
    return () => {
      active = false;
      offSync();
      offProgress();
      timers.forEach(clearTimeout);
    };
  }, [loadReport]);

  if (loading) {
    return (
      <div className="settings-root items-center justify-center">
        <LoaderCircle size={20} className="animate-spin c-tertiary" aria-label="Loading" />
      </div>
    );
  }
  return (
    <div className="settings-root">
      <header className="shrink-0 px-6 py-4 border-b">
        <h1 className="text-lg font-semibold">Settings</h1>
      </header>
      <div className="flex-1 min-h-0 overflow-y-auto px-6 py-5 flex flex-col gap-8">
        {error !== null ? (
          <div className="text-sm px-3 py-2 rounded c-error bg-tertiary" role="alert">
            {error}
          </div>
        ) : null}
        <ScanPathsSection report={report} loadReport={loadReport} />
        <ThemeSection />
        <SearchHotkeySection />
        <LaunchAtLoginSection />
        <SemanticSearchSection />
        <IndexStatusSection report={report} syncStatus={syncStatus} />
        <ReindexSection loadReport={loadReport} />
        <AboutSection report={report} />
      </div>
    </div>
  );
}
