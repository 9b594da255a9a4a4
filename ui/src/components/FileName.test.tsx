import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { ReactElement } from 'react';
import { FileName, visibleControls } from './FileName';
import { Preview } from './Preview';
import { ActionsPanel } from './ActionsPanel';
import { ResultList } from '../search/ResultList';
import { FakeShell, hit } from '../test/fakeShell';

beforeEach(() => {
  new FakeShell();
});

const CONTROLS = /[\u202A-\u202E\u2066-\u2069]/;

describe('visibleControls', () => {
  it.each([
    ['an override', 'd1invoice\u202Egpj.exe', 'd1invoice[U+202E]gpj.exe'],
    ['every embedding, override and isolate', '\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069', '[U+202A][U+202B][U+202C][U+202D][U+2066][U+2067][U+2068][U+2069]'],
    ['a right-to-left name without controls', 'שלום.txt', 'שלום.txt'],
    ['a plain name', 'report.pdf', 'report.pdf'],
  ])('%s', (_, name, shown) => {
    expect(visibleControls(name)).toBe(shown);
  });
});

describe('FileName', () => {
  it('isolates the name and draws each control as a mark in its place', () => {
    const { container } = render(<FileName text={'a\u202Eb\u2067c'} />);
    const bdi = container.querySelector('bdi')!;
    expect(bdi.textContent).toBe('aU+202EbU+2067c');
    expect([...bdi.querySelectorAll('.bidi-mark')].map((m) => m.textContent)).toEqual(['U+202E', 'U+2067']);
  });
});

// A name that would read "d1invoiceexe.jpg" and a folder whose name hides its direction change too.
const DISGUISED = hit('d1invoice\u202Egpj.exe', { path: '/home/u/\u2067x\u2069/d1invoice\u202Egpj.exe', file_type: 'exe' });

describe('every place that shows a name or a path', () => {
  const places: [string, () => ReactElement, () => HTMLElement[]][] = [
    [
      'the result row',
      () => (
        <ResultList results={[DISGUISED]} selected={0} loading={false} query="inv" onboarding={null} onSelect={() => {}} onOpen={() => {}} />
      ),
      () => [screen.getByRole('option')],
    ],
    ['the preview of a file with no preview of its own, and its Path row', () => <Preview result={DISGUISED} />, () => [document.body]],
    ['the action panel', () => <ActionsPanel result={DISGUISED} onRun={() => {}} onClose={() => {}} />, () => [screen.getByRole('menu')]],
  ];
  it.each(places)('%s', (_, draw, within) => {
    render(draw());
    for (const el of within()) {
      expect(el.textContent).not.toMatch(CONTROLS);
      expect(el.textContent).toContain('d1invoiceU+202Egpj.exe');
      for (const m of el.querySelectorAll('.bidi-mark')) expect(m.closest('bdi')).not.toBeNull();
    }
  });

  it('the Path row also keeps the controls out of its tooltip', () => {
    render(<Preview result={DISGUISED} />);
    const titles = [...document.querySelectorAll('[title]')].map((e) => e.getAttribute('title')!);
    expect(titles).toContain('/home/u/[U+2067]x[U+2069]/d1invoice[U+202E]gpj.exe');
    for (const t of titles) expect(t).not.toMatch(CONTROLS);
  });
});
