// The built pages in Chromium, under the application's content security policy, against a fake shell.
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  DIST,
  RESULTS,
  calls,
  launchChromium,
  openPage,
  renderedFonts,
  serveDist,
  type Launched,
  type Scenario,
  type Served,
} from './harness';

const file = (name: string, over: Record<string, unknown> = {}) => ({
  path: `/home/ada/${name}`,
  filename: name,
  score: 1,
  match_type: 'name',
  size_bytes: 48_213,
  modified: new Date(Date.now() - 3 * 86_400_000).toISOString(),
  file_type: name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : null,
  content_snippet: null,
  is_dir: false,
  interactions: 0,
  ...over,
});

const NOTES = `# Trip notes

Packing list for the **spring** trip, with a [map](https://example.org/map) and \`inline code\`.

- passport
- charger

1. book the train
2. pack

> Leave early on Friday.

\`\`\`
depart 07:40
\`\`\`

<script>alert(1)</script>
`;

const FILES = [
  file('trip-notes.md', { interactions: 3 }),
  file('trip-photo.png', { size_bytes: 2_480_000 }),
  file('trip-budget.csv'),
  file('trips', { is_dir: true, file_type: null, size_bytes: null }),
  file('a-very-long-file-name-about-the-trip-that-does-not-fit-into-the-result-column-at-all.txt'),
];

const REPORT = {
  version: '2.4.1',
  database: {
    ok: true,
    path: '/home/ada/.varlo/index.db',
    size_bytes: 52_428_800,
    files_indexed: 15_230,
    content_indexed: 9_870,
    last_updated: new Date().toISOString(),
    last_full_reindex: null,
  },
  ocr: { binary_found: true, total_images: 1500, ocr_completed: 12 },
  hnsw: { index_exists: false, vector_count: 0 },
  content_index: { path: '/home/ada/.varlo/content', size_bytes: 10_485_760 },
  index_location: null,
  scan_paths: [
    { path: '/home/ada/Documents', exists: true },
    { path: '/home/ada/an/extremely/long/folder/path/that/will/never/fit/in/one/row/of/the/settings/window', exists: true },
    { path: '/media/usb-stick', exists: false },
  ],
  permissions: { ok: true, inaccessible: [] },
  os: { os: 'linux', arch: 'x86_64' },
  recent_errors: null,
};

const scenario = (over: Partial<Scenario> = {}): Scenario => ({
  label: 'main',
  theme: 'dark',
  files: FILES,
  texts: { '/home/ada/trip-notes.md': NOTES, '/home/ada/trip-budget.csv': 'day,cost\n1,120\n2,80\n' },
  report: REPORT,
  ...over,
});

let served: Served;
let chrome: Launched;

beforeAll(async () => {
  mkdirSync(RESULTS, { recursive: true });
  served = await serveDist();
  chrome = await launchChromium();
});

afterAll(async () => {
  await chrome?.close();
  await served?.close();
});

const shot = (page: Page, name: string) => page.screenshot({ path: join(RESULTS, name) });
const selectedName = (page: Page) => page.locator('[role="option"][aria-selected="true"] .text-sm').textContent();

// Chromium cannot load the shell's asset scheme; for the screenshots the picture is pointed at the same kind of
// file served from the page's own origin.
async function showPicture(page: Page) {
  await page.locator('img[alt="trip-photo.png"]').evaluate((img: HTMLImageElement) => {
    img.src = '/fixtures/picture.png';
  });
  await page.waitForFunction(() => {
    const img = document.querySelector<HTMLImageElement>('img[alt="trip-photo.png"]');
    return img !== null && img.complete && img.naturalWidth > 0;
  });
}

describe('search panel', () => {
  it('searches as the user types, moves with the arrows, opens the action panel and follows the theme', async () => {
    const { page, problems } = await openPage(chrome.context, served.origin, scenario(), { width: 760, height: 520 });
    await page.waitForSelector('text=recent · 3ms');
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('Search files…');

    await page.keyboard.type('trip');
    await page.waitForSelector('text=5 results · 12ms');
    const sent = (await calls(page)).filter((c) => c.cmd === 'search');
    expect(sent.map((c) => c.args)).toEqual([{ query: 'trip', limit: 30, noSemantic: true }]);
    expect(await page.locator('[role="option"]').count()).toBe(5);

    // The list column keeps 42 % of the width, and a long name ends in an ellipsis on one line.
    const list = await page.locator('[role="listbox"]').boundingBox();
    expect(list!.width).toBeGreaterThanOrEqual(280);
    expect(Math.abs(list!.width - 0.42 * 758)).toBeLessThan(3);
    const longName = page.locator('[role="option"] .text-sm').nth(4);
    expect(await longName.evaluate((e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow)).toBe('ellipsis');

    // Markdown preview of the first hit: rendered, raw HTML shown as text, link kept.
    await page.waitForSelector('.markdown-preview h1');
    expect(await page.locator('.markdown-preview h1').textContent()).toBe('Trip notes');
    expect(await page.locator('.markdown-preview').textContent()).toContain('<script>alert(1)</script>');
    expect(await page.locator('.markdown-preview a').getAttribute('href')).toBe('https://example.org/map');
    // Lists keep their bullets and numbers.
    expect(await page.locator('.markdown-preview ul').evaluate((e) => getComputedStyle(e).listStyleType)).toBe('disc');
    expect(await page.locator('.markdown-preview ol').evaluate((e) => getComputedStyle(e).listStyleType)).toBe('decimal');
    expect(await page.locator('.markdown-preview li').first().evaluate((e) => getComputedStyle(e).display)).toBe('list-item');
    await shot(page, 'panel-dark-markdown.png');

    await page.keyboard.press('ArrowDown');
    expect(await selectedName(page)).toBe('trip-photo.png');
    await showPicture(page);
    await page.keyboard.press('Tab');
    await page.waitForSelector('[role="menu"]');
    expect(await page.locator('[role="menuitem"]').allTextContents()).toEqual([
      'Open↵',
      'Show in File ManagerCtrl↵',
      'Copy PathCtrlC',
      'Copy FilenameCtrl⇧C',
      'Move to TrashCtrlBackspace',
      'SettingsCtrl,',
    ]);
    // Every row on one line, its key caps whole, inside the preview column.
    const menu = (await page.locator('[role="menu"]').boundingBox())!;
    const column = (await page.locator('[role="menu"]').evaluate((e) => e.parentElement!.getBoundingClientRect().toJSON())) as DOMRect;
    expect(menu.width).toBeGreaterThanOrEqual(256);
    expect(menu.x).toBeGreaterThanOrEqual(column.x);
    const oneLine = (await page.locator('[role="menuitem"]').first().boundingBox())!.height;
    expect(oneLine).toBeLessThan(2 * 20);
    for (const row of await page.locator('[role="menuitem"]').all()) {
      const label = (await row.textContent())!;
      expect.soft((await row.boundingBox())!.height, label).toBe(oneLine);
      expect.soft(await row.locator('span').first().evaluate((e) => e.scrollWidth <= e.clientWidth), label).toBe(true);
      const box = (await row.boundingBox())!;
      for (const cap of await row.locator('kbd').all()) {
        const c = (await cap.boundingBox())!;
        expect.soft(c.x + c.width, label).toBeLessThanOrEqual(box.x + box.width);
      }
    }
    await page.keyboard.press('ArrowDown');
    await shot(page, 'panel-dark-picture-actions.png');
    await page.keyboard.press('Escape');
    expect(await page.locator('[role="menu"]').count()).toBe(0);
    // A name longer than the rows ends in an ellipsis in the heading and does not widen the panel.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    await page.waitForSelector('[role="menu"]');
    expect((await page.locator('[role="menu"]').boundingBox())!.width).toBe(menu.width);
    await page.keyboard.press('Escape');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');

    await page.keyboard.press('ArrowUp');
    expect(await selectedName(page)).toBe('trip-notes.md');

    // A theme change made in another window reaches this one.
    await page.evaluate(() => (window as unknown as { __SHELL__: { emit(n: string, p: unknown): void } }).__SHELL__.emit('theme-changed', 'light'));
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    const bg = await page.locator('.overlay-root').evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(bg).toBe('rgba(250, 250, 250, 0.85)');
    await page.waitForSelector('.markdown-preview h1');
    await shot(page, 'panel-light-markdown.png');
    await page.keyboard.press('ArrowDown');
    await showPicture(page);
    await shot(page, 'panel-light-picture.png');

    // In the query field Control+Backspace edits the text; after a click on a row it trashes that row.
    await page.getByPlaceholder('Search files…').focus();
    await page.keyboard.press('Control+Backspace');
    expect(await page.getByPlaceholder('Search files…').inputValue()).toBe('');
    await page.waitForSelector('text=recent · 3ms');
    await page.locator('[role="option"]').nth(3).click();
    await page.keyboard.press('Control+Backspace');
    await page.waitForSelector('text=Moved to Trash');
    expect((await calls(page)).filter((c) => c.cmd === 'move_to_trash').map((c) => c.args)).toEqual([{ path: '/home/ada/trips' }]);
    expect(await page.locator('[role="option"]').count()).toBe(4);

    expect(problems).toEqual([]);
    await page.close();
  });

  it('follows the system colour scheme while the preference is "system"', async () => {
    const { page, problems } = await openPage(chrome.context, served.origin, scenario({ theme: 'system' }), { width: 760, height: 520 });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe('a failing engine', () => {
  it('has its failure text shown whole in the footer, over more than one line', async () => {
    const failure =
      'sidecar lookup failed: no executable at /opt/varlo/lib/varlo-desktop/binaries/varlo: No such file or directory (os error 2)';
    const { page, problems } = await openPage(
      chrome.context,
      served.origin,
      scenario({ failing: { search: failure, get_recent_files: failure } }),
      { width: 760, height: 520 },
    );
    const status = page.getByTestId('status');
    await page.waitForFunction((t) => document.querySelector('[data-testid="status"]')?.textContent === t, failure);
    // Not cut: all of it lies inside its box, the box ends before the key hint, and it took more than one line.
    expect(await status.evaluate((e) => e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight)).toBe(true);
    const box = (await status.boundingBox())!;
    const hint = (await status.locator('xpath=../following-sibling::div').boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(hint.x);
    expect(box.height).toBeGreaterThan(16 * 1.5);
    expect(box.y + box.height).toBeLessThanOrEqual(520);
    await shot(page, 'panel-dark-engine-failure.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe('a name that hides its type', () => {
  it('is drawn in the order of its characters, in the list and in the Path row, with the override shown', async () => {
    const name = 'd1invoice\u202Egpj.exe';
    const files = [file(name, { file_type: 'exe' })];
    const { page, problems } = await openPage(chrome.context, served.origin, scenario({ files }), { width: 760, height: 520 });
    await page.waitForSelector('text=recent · 3ms');
    // Where the two parts of the name lie on the screen: an override obeyed would draw "exe" before "gpj".
    const left = (selector: string, part: string) =>
      page.locator(selector).first().evaluate((el, part) => {
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          const at = n.textContent!.indexOf(part);
          if (at < 0) continue;
          const r = document.createRange();
          r.setStart(n, at);
          r.setEnd(n, at + part.length);
          return r.getBoundingClientRect().left;
        }
        return NaN;
      }, part);
    for (const where of ['[role="option"] .text-sm', '[role="option"] .text-xs', '.font-mono[title]']) {
      expect(await left(where, 'gpj'), where).toBeLessThan(await left(where, 'exe'));
      expect(await page.locator(where).first().locator('.bidi-mark').textContent(), where).toBe('U+202E');
    }
    await shot(page, 'panel-dark-override-name.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe('first start', () => {
  it('offers to index the home folder under the update banner', async () => {
    const { page, problems } = await openPage(
      chrome.context,
      served.origin,
      scenario({ report: { ...REPORT, scan_paths: [] }, update: '0.2.0' }),
      { width: 760, height: 520 },
    );
    await page.waitForSelector('text=No folders indexed yet');
    await page.waitForSelector('text=Update available: v0.2.0');
    // The banner lies along the top edge, and the query field below it stays whole: typed text is readable.
    const banner = (await page.getByRole('status').filter({ hasText: 'Update available' }).boundingBox())!;
    const field = page.getByPlaceholder('Search files…');
    const input = (await field.boundingBox())!;
    expect(banner.y).toBeLessThan(input.y);
    expect(banner.y + banner.height).toBeLessThanOrEqual(input.y);
    await field.fill('trip');
    for (const y of [input.y + 1, input.y + input.height / 2, input.y + input.height - 1]) {
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.tagName, [input.x + 40, y]);
      expect(hit).toBe('INPUT');
    }
    await shot(page, 'panel-dark-onboarding-update.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe('settings view', () => {
  it('shows the sections and switches the theme', async () => {
    const { page, problems } = await openPage(chrome.context, served.origin, scenario({ label: 'settings' }), { width: 600, height: 700 });
    await page.waitForSelector('text=Scan Paths');
    await page.waitForSelector('text=varlo 2.4.1');
    expect(await page.locator('section h2').allTextContents()).toEqual([
      'Scan Paths',
      'Appearance',
      'Search Hotkey',
      'Launch at Login',
      'Semantic Search',
      'Index Status',
      'Reindex',
      'About',
    ]);
    expect(await page.getByText('/media/usb-stick (missing)', { exact: true }).count()).toBe(1);
    expect(await page.locator('[data-label="OCR"]').textContent()).toBe('12/1500 images');
    expect(await page.locator('[data-label="Semantic vectors"]').textContent()).toBe('not built');

    // A long folder keeps its remove button in view.
    const row = page.locator('section[aria-label="Scan Paths"] .bg-tertiary').nth(1);
    const rowBox = (await row.boundingBox())!;
    const button = (await row.locator('button').boundingBox())!;
    expect(button.x + button.width).toBeLessThanOrEqual(rowBox.x + rowBox.width);
    await shot(page, 'settings-dark.png');

    await page.getByRole('radio', { name: 'Light' }).click();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    expect((await calls(page)).filter((c) => c.cmd === 'set_theme').map((c) => c.args)).toEqual([{ theme: 'light' }]);
    await page.getByRole('button', { name: 'Rebuild Index' }).click();
    await page.waitForSelector('text=Confirm rebuild');
    await shot(page, 'settings-light.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe('settings view at its smallest', () => {
  it('keeps every index figure on one line, draws key caps in an installed monospace face and puts a key error 6 px under its link', async () => {
    const { page, problems } = await openPage(
      chrome.context,
      served.origin,
      scenario({
        label: 'settings',
        failing: { set_api_key: 'engine refused the key' },
        settings: { keyServiceName: 'Vectorly', keyServiceKeyPrefix: 'vk-', keyServiceUrl: 'https://vectorly.example/keys', keyServiceDomain: 'vectorly.example' },
      }),
      { width: 500, height: 700 },
    );
    await page.waitForSelector('[data-label="Last sync"]');

    // One line of 14 px text is 20 px high: a cell that wraps is twice that.
    const cells = page.locator('section[aria-label="Index Status"] [data-label]');
    expect(await cells.count()).toBe(8);
    for (const cell of await cells.all()) {
      const label = await cell.getAttribute('data-label');
      const box = (await cell.locator('..').boundingBox())!;
      expect.soft(box.height, label!).toBeLessThanOrEqual(21);
      expect.soft(await cell.evaluate((e) => e.scrollWidth <= e.clientWidth), label!).toBe(true);
    }
    await page.locator('section[aria-label="Index Status"]').scrollIntoViewIfNeeded();
    await shot(page, 'settings-500-index-status.png');

    // The stack names faces of other systems first; here the one drawn must be one of its own, not a thin
    // look-alike that the system substitutes for a missing one.
    const stack = await page.locator('kbd').first().evaluate((e) => getComputedStyle(e).fontFamily);
    const named = stack.split(',').map((f) => f.trim().replace(/^"|"$/g, ''));
    const drawn = await renderedFonts(page, 'section[aria-label="Search Hotkey"] kbd');
    expect(drawn.length).toBeGreaterThan(0);
    for (const face of drawn) expect.soft(named, `drawn in ${face}`).toContain(face);

    await page.getByLabel('API key').fill('sk-test');
    await page.getByRole('button', { name: 'Save' }).click();
    const error = page.getByText('Failed to save key: engine refused the key');
    await error.waitFor();
    const link = (await page.getByText(/^Get an API key at /).boundingBox())!;
    const err = (await error.boundingBox())!;
    expect.soft(err.y - (link.y + link.height), 'gap under the link').toBeCloseTo(6, 0);
    await error.scrollIntoViewIfNeeded();
    await shot(page, 'settings-500-key-error.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe('built page', () => {
  it('keeps to the content security policy: no inline script, no eval, no data: or blob: addresses', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
    expect(html).not.toMatch(/\sstyle=/);
    for (const f of readdirSync(join(DIST, 'assets')).filter((n) => /\.(js|css)$/.test(n))) {
      const text = readFileSync(join(DIST, 'assets', f), 'utf8');
      expect(text).not.toMatch(/\beval\(|new Function\(/);
      expect(text).not.toMatch(/url\(\s*["']?(data|blob):/);
    }
  });
});
