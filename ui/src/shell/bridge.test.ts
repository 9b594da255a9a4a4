import { describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { convertFileSrc, invoke, listen, windowLabel, appVersion, readFileHead } from '.';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('bridge client', () => {
  it('posts numbered calls and settles each by its number, in any order', async () => {
    const shell = new FakeShell('settings');
    const a = invoke('search', { query: 'ab', limit: 30, noSemantic: true });
    const b = invoke('get_theme');
    const [ca, cb] = shell.calls;
    expect(ca).toMatchObject({ cmd: 'search', args: { query: 'ab', limit: 30, noSemantic: true } });
    expect(cb).toMatchObject({ cmd: 'get_theme', args: {} });
    expect(ca.id).not.toBe(cb.id);
    window.__SHELL__!.settle(cb.id, false, 'store broken');
    window.__SHELL__!.settle(ca.id, true, { results: [] });
    await expect(b).rejects.toThrow('store broken');
    await expect(a).resolves.toEqual({ results: [] });
    expect(windowLabel()).toBe('settings');
    await expect(appVersion()).resolves.toBe('0.1.0');
  });

  it('fails every call when no shell is there', async () => {
    delete window.__SHELL__;
    await expect(invoke('get_theme')).rejects.toThrow('shell bridge unavailable');
    expect(windowLabel()).toBe('main');
  });

  it('dispatches events to the listeners of their name until they stop listening', async () => {
    const shell = new FakeShell();
    const seen: unknown[] = [];
    const other = vi.fn();
    const off = listen('theme-changed', (p) => seen.push(p));
    listen('index-sync', other);
    window.__SHELL__!.emit('theme-changed', 'light');
    await flush();
    off();
    await flush();
    window.__SHELL__!.emit('theme-changed', 'dark');
    expect(seen).toEqual(['light']);
    expect(other).not.toHaveBeenCalled();
    const listens = shell.of('plugin:event|listen');
    expect(listens.map((c) => c.args.event)).toEqual(['theme-changed', 'index-sync']);
    expect(shell.last('plugin:event|unlisten').args).toEqual({ event: 'theme-changed', eventId: 1 });
  });

  it.each([
    ['/home/u/a b.png', 'asset://localhost/%2Fhome%2Fu%2Fa%20b.png'],
    ['/tmp/100%/#x?.pdf', 'asset://localhost/%2Ftmp%2F100%25%2F%23x%3F.pdf'],
    ['/home/ü/日本.jpg', 'asset://localhost/%2Fhome%2F%C3%BC%2F%E6%97%A5%E6%9C%AC.jpg'],
  ])('converts %s to an asset address', (path, url) => {
    expect(convertFileSrc(path)).toBe(url);
    expect(decodeURIComponent(url.slice('asset://localhost/'.length))).toBe(path);
  });

  it('closes the file after reading, also when the read fails', async () => {
    const shell = new FakeShell();
    shell.answer('plugin:fs|open', 7).answer('plugin:fs|read', () => {
      throw new Error('read failed');
    });
    await expect(readFileHead('/x.txt', 10, () => true)).rejects.toThrow('read failed');
    await flush();
    expect(shell.of('plugin:fs|open')[0].args).toEqual({ path: '/x.txt', options: { read: true } });
    expect(shell.of('plugin:fs|read')[0].args).toEqual({ rid: 7, len: 10 });
    expect(shell.of('plugin:resources|close')[0].args).toEqual({ rid: 7 });
  });
});
