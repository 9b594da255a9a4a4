// The page's side of the bridge to the native shell: the only code that touches window.__SHELL__.
// Calls are numbered here; the shell settles each number exactly once and broadcasts events to every window.
import type { AnswerOf, ArgsOf, CommandName } from './commands';

interface ShellGlobal {
  label: string;
  version: string;
  /** Texts of the build: addresses of outside pages and names the pages show. */
  settings?: Readonly<Record<string, unknown>>;
  post(text: string): void;
  settle: (id: number, ok: boolean, value: unknown) => void;
  emit: (name: string, payload: unknown) => void;
}

declare global {
  interface Window {
    __SHELL__?: ShellGlobal;
  }
}

/** A failure answered by the native side (or by this client when there is no shell): the text is kept as is. */
export class CommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CommandError';
  }
}

/** The text of a failure, as the pages show it after their own prefix. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
type Handler = (payload: unknown) => void;

let nextId = 1;
const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<Handler>>();
let installedOn: ShellGlobal | null = null;

function shell(): ShellGlobal | null {
  const s = typeof window === 'undefined' ? undefined : window.__SHELL__;
  if (!s) return null;
  if (installedOn !== s) install(s);
  return s;
}

function install(s: ShellGlobal) {
  installedOn = s;
  s.settle = (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(new CommandError(typeof value === 'string' ? value : JSON.stringify(value)));
  };
  s.emit = (name, payload) => {
    const set = handlers.get(name);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (e) {
        console.error(`listener of "${name}" failed:`, e);
      }
    }
  };
}

/** Installs the client's entry points early, so that no event sent before the first call is lost. */
export function connect(): boolean {
  return shell() !== null;
}

type ArgList<K extends CommandName> = keyof ArgsOf<K> extends never ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

/** Calls a command; the promise settles with its answer or rejects with a CommandError holding its text. */
export function invoke<K extends CommandName>(cmd: K, ...rest: ArgList<K>): Promise<AnswerOf<K>> {
  const s = shell();
  if (!s) return Promise.reject(new CommandError('shell bridge unavailable'));
  const id = nextId++;
  const args = rest[0] ?? {};
  return new Promise<AnswerOf<K>>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    try {
      s.post(JSON.stringify({ id, cmd, args }));
    } catch (e) {
      pending.delete(id);
      reject(new CommandError(errorText(e)));
    }
  });
}

export type Unlisten = () => void;

/**
 * Listens to a named event. The handler is in force at once; the shell is told in the background, and the
 * returned function removes the handler and, once the shell's listener id is known, the shell's listener too.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const h = handler as Handler;
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(h);
  let removed = false;
  const registered = invoke('plugin:event|listen', { event }).catch(() => null);
  return () => {
    if (removed) return;
    removed = true;
    handlers.get(event)?.delete(h);
    void registered.then((eventId) => {
      if (eventId !== null) invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
    });
  };
}

/** The label of the window that shows this page ("main" when there is no shell, as in a plain browser). */
export function windowLabel(): string {
  return shell()?.label ?? 'main';
}

/** The application's version. */
export function appVersion(): Promise<string> {
  const v = shell()?.version;
  return typeof v === 'string' && v !== '' ? Promise.resolve(v) : Promise.reject(new CommandError('no version'));
}

/** A text of the build by its name, or "" when the build sets none (or there is no shell). */
export function buildSetting(name: string): string {
  const v = shell()?.settings?.[name];
  return typeof v === 'string' ? v : '';
}

/** The asset-protocol address of a local file. */
export function convertFileSrc(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}

/** The attribute that makes an element a handle for moving the window. */
export const DRAG_REGION = { 'data-shell-drag-region': '' } as const;
