// A stand-in for the native shell: records every call and answers it when the test says so (or at once, through
// an automatic answer), in any order.
import { act } from '@testing-library/react';
import type { SearchResponse, SearchResult } from '../shell';

export interface Call {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
  settled: boolean;
}

type Auto = (args: Record<string, unknown>) => unknown;

/** Thrown by an automatic answer to make the call fail with this text. */
export class Failure {
  constructor(readonly text: string) {}
}

export class FakeShell {
  calls: Call[] = [];
  private auto = new Map<string, Auto>();
  private nextListener = 1;

  constructor(label = 'main', version = '0.1.0') {
    window.__SHELL__ = {
      label,
      version,
      post: (text: string) => this.onPost(text),
      settle: () => {},
      emit: () => {},
    };
    this.answer('plugin:event|listen', () => this.nextListener++);
    this.answer('plugin:event|unlisten', null);
    this.answer('plugin:resources|close', null);
  }

  /** The texts that the build hands the page. */
  buildSettings(settings: Record<string, string>) {
    window.__SHELL__!.settings = Object.freeze({ ...settings });
    return this;
  }

  /** Answers every later call of `cmd` by itself: with the value, or with what the function gives or throws. */
  answer(cmd: string, value: unknown) {
    this.auto.set(cmd, typeof value === 'function' ? (value as Auto) : () => value);
    return this;
  }

  /** Lets later calls of `cmd` wait for the test again. */
  manual(cmd: string) {
    this.auto.delete(cmd);
    return this;
  }

  private onPost(text: string) {
    const msg = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
    const call: Call = { ...msg, settled: false };
    this.calls.push(call);
    const auto = this.auto.get(msg.cmd);
    if (!auto) return;
    // The native side always answers later, never inside post().
    queueMicrotask(() => {
      if (call.settled) return;
      try {
        const v = auto(msg.args);
        if (v instanceof Promise) {
          v.then((x) => this.settleNow(call, true, x), (e) => this.settleNow(call, false, String(e)));
        } else {
          this.settleNow(call, true, v);
        }
      } catch (e) {
        this.settleNow(call, false, e instanceof Failure ? e.text : String(e));
      }
    });
  }

  private settleNow(call: Call, ok: boolean, value: unknown) {
    if (call.settled) throw new Error(`call ${call.id} (${call.cmd}) settled twice`);
    call.settled = true;
    window.__SHELL__!.settle(call.id, ok, value);
  }

  of(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  pending(cmd: string): Call[] {
    return this.of(cmd).filter((c) => !c.settled);
  }

  last(cmd: string): Call {
    const list = this.of(cmd);
    if (list.length === 0) throw new Error(`no call of ${cmd}`);
    return list[list.length - 1];
  }

  /** Application commands only: the calls a view makes, without the bridge's own event bookkeeping. */
  commands(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:event|'));
  }

  async resolve(call: Call, value: unknown) {
    await act(async () => {
      this.settleNow(call, true, value);
    });
  }

  async reject(call: Call, text: string) {
    await act(async () => {
      this.settleNow(call, false, text);
    });
  }

  async emit(name: string, payload: unknown) {
    await act(async () => {
      window.__SHELL__!.emit(name, payload);
    });
  }
}

export function hit(name: string, over: Partial<SearchResult> = {}): SearchResult {
  const dot = name.lastIndexOf('.');
  return {
    path: `/home/u/${name}`,
    filename: name,
    score: 1,
    match_type: 'name',
    size_bytes: 1234,
    modified: null,
    file_type: dot > 0 ? name.slice(dot + 1) : null,
    content_snippet: null,
    is_dir: false,
    interactions: 0,
    ...over,
  };
}

export function response(results: SearchResult[], over: Partial<SearchResponse> = {}): SearchResponse {
  return { query: '', mode: 'search', elapsed_ms: 5, total_results: results.length, results, ...over };
}

/** Standard base64 of the UTF-8 bytes of a text (or of raw bytes). */
export function base64(data: string | Uint8Array): string {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}
