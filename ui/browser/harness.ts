// Browser-test harness: serves the built pages under the application's content security policy, starts Debian's
// Chromium through playwright-core, and injects a fake shell that answers the pages' commands.
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const DIST = resolve(__dirname, '..', 'dist');
export const RESULTS = resolve(__dirname, '..', 'test-results');

export const CSP =
  "default-src 'self'; img-src 'self' asset:; style-src 'self' 'unsafe-inline'; " +
  "script-src 'self'; object-src 'self' asset:";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.map': 'application/json',
};

/** A small RGB picture with a diagonal gradient, encoded as PNG. */
export function gradientPng(width: number, height: number): Buffer {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      const o = row + 1 + x * 3;
      raw[o] = Math.round((255 * x) / width);
      raw[o + 1] = Math.round((200 * y) / height);
      raw[o + 2] = 180;
    }
  }
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export interface Served {
  origin: string;
  close(): Promise<void>;
}

/** Serves dist/ (and /fixtures/picture.png) from the origin root, every answer under the policy. */
export async function serveDist(): Promise<Served> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('dist/ is missing: build the pages first');
  const picture = gradientPng(480, 320);
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://localhost');
    let body: Buffer | null = null;
    let type = 'application/octet-stream';
    if (url.pathname === '/fixtures/picture.png') {
      body = picture;
      type = TYPES['.png'];
    } else {
      const rel = url.pathname === '/' ? '/index.html' : url.pathname;
      const file = normalize(join(DIST, decodeURIComponent(rel)));
      if (file.startsWith(DIST) && existsSync(file)) {
        body = readFileSync(file);
        type = TYPES[extname(file)] ?? type;
      }
    }
    if (body === null) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': CSP }).end(body);
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const addr = server.address();
  const port = typeof addr === 'object' && addr ? addr.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

export interface Launched {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function launchChromium(): Promise<Launched> {
  const profile = mkdtempSync(join(tmpdir(), 'varlo-ui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** What the fake shell answers. */
export interface Scenario {
  label: string;
  theme: string;
  files: Record<string, unknown>[];
  texts: Record<string, string>;
  report: Record<string, unknown>;
  update?: string;
  /** Commands that fail, with their failure text. */
  failing?: Record<string, string>;
  /** The texts of the build that the native side hands the page. */
  settings?: Record<string, string>;
}

/**
 * Runs in the page before its own scripts: defines the shell's global like the native side does, records every
 * call in window.__calls, and answers them a little later, as the native side would.
 */
function installFakeShell(s: Scenario) {
  type Msg = { id: number; cmd: string; args: Record<string, unknown> };
  const w = window as unknown as Record<string, unknown>;
  const calls: Msg[] = [];
  w.__calls = calls;
  let theme = s.theme;
  let listenerId = 1;
  let rid = 1;
  const open = new Map<number, string>();
  const b64 = (t: string) => {
    const bytes = new TextEncoder().encode(t);
    let bin = '';
    bytes.forEach((b) => (bin += String.fromCharCode(b)));
    return btoa(bin);
  };
  const shell = {
    label: s.label,
    version: '0.1.0',
    settings: Object.freeze({ ...s.settings }),
    settle: (_id: number, _ok: boolean, _v: unknown) => {},
    emit: (_n: string, _p: unknown) => {},
    post(text: string) {
      const m = JSON.parse(text) as Msg;
      calls.push(m);
      let ok = true;
      let value: unknown = null;
      const a = m.args;
      if (s.failing && m.cmd in s.failing) {
        setTimeout(() => shell.settle(m.id, false, s.failing![m.cmd]), 5);
        return;
      }
      switch (m.cmd) {
        case 'search': {
          const q = String(a.query).toLowerCase();
          const hits = s.files.filter((f) => String(f.filename).toLowerCase().includes(q));
          value = { query: a.query, mode: 'search', elapsed_ms: 12, total_results: hits.length, results: hits };
          break;
        }
        case 'get_recent_files':
          value = { query: '', mode: 'recent', elapsed_ms: 3, total_results: s.files.length, results: s.files.slice(0, Number(a.limit)) };
          break;
        case 'get_doctor_report':
          value = s.report;
          break;
        case 'get_theme':
          value = theme;
          break;
        case 'set_theme':
          theme = String(a.theme);
          setTimeout(() => shell.emit('theme-changed', theme), 5);
          break;
        case 'plugin:updater|check':
          value = s.update ? { rid: 1, version: s.update, currentVersion: '0.1.0', date: null, body: null } : null;
          break;
        case 'get_autostart_status':
          value = true;
          break;
        case 'get_api_key_status':
          value = 'configured';
          break;
        case 'get_varlo_version':
          value = 'varlo 2.4.1';
          break;
        case 'plugin:event|listen':
          value = listenerId++;
          break;
        case 'plugin:fs|open':
          if (!(String(a.path) in s.texts)) {
            ok = false;
            value = 'No such file or directory (os error 2)';
          } else {
            open.set(rid, String(a.path));
            value = rid++;
          }
          break;
        case 'plugin:fs|read': {
          const t = s.texts[open.get(Number(a.rid)) ?? ''] ?? '';
          value = { nread: t === '' ? null : new TextEncoder().encode(t).length, data: b64(t) };
          break;
        }
        default:
          value = null;
      }
      setTimeout(() => shell.settle(m.id, ok, value), 5);
    },
  };
  w.__SHELL__ = shell;
}

export async function openPage(context: BrowserContext, origin: string, scenario: Scenario, size: { width: number; height: number }) {
  const page: Page = await context.newPage();
  await page.setViewportSize(size);
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/asset:|ERR_UNKNOWN_URL_SCHEME|Failed to load resource/.test(m.text())) {
      problems.push(`console: ${m.text()}`);
    }
  });
  await page.addInitScript(installFakeShell, scenario);
  await page.goto(origin + '/index.html');
  return { page, problems };
}

/**
 * The faces that Chromium actually draws an element's text with (after every fallback of the font stack), as its
 * developer protocol reports them.
 */
export async function renderedFonts(page: Page, selector: string): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName);
  } finally {
    await cdp.detach();
  }
}

export function calls(page: Page): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __calls: { cmd: string; args: Record<string, unknown> }[] }).__calls);
}
