// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Markdown } from './Markdown';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SAMPLE = [
  '### Results',
  '',
  '| Model | Score |',
  '| --- | --- |',
  '| A | $x^2$ |',
  '',
  '- [x] read the paper',
  '- [ ] write the note',
  '',
  'A claim with a source.[^1]',
  '',
  '\\[ E = mc^2 \\]',
  '',
  '[^1]: Author, *Title*, 2020.',
].join('\n');

function render(text: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(<Markdown text={text} />);
  return host;
}

afterEach(() => vi.unstubAllGlobals());

describe('Markdown', () => {
  it('renders a table, a task list, a footnote and TeX math with KaTeX', () => {
    const host = render(SAMPLE);
    const prose = host.querySelector('.pm-prose')!;
    expect(prose).not.toBeNull();
    expect(prose.querySelector('h3')?.textContent).toBe('Results');
    expect(prose.querySelectorAll('table th')).toHaveLength(2);
    expect(prose.querySelector('td .katex')).not.toBeNull();
    const boxes = prose.querySelectorAll<HTMLInputElement>('li input[type="checkbox"]');
    expect([...boxes].map((b) => b.hasAttribute('checked'))).toEqual([true, false]);
    expect(prose.querySelector('sup a[data-footnote-ref]')).not.toBeNull();
    expect(prose.querySelector('section[data-footnotes]')?.textContent).toContain('Author');
    const wrap = prose.querySelector('div.pm-math-display-wrap');
    expect(wrap?.getAttribute('data-latex')).toBe('E = mc^2');
    expect(wrap?.firstElementChild?.classList.contains('katex-display')).toBe(true);
    expect(wrap?.querySelector('.katex-mathml annotation')?.textContent).toBe('E = mc^2');
  });

  it('shows a formula KaTeX cannot parse as its error rendering, not a crash', () => {
    const host = render('$$\n\\frac{1}{\n$$');
    expect(host.querySelector('.katex-error, .pm-math-display-wrap')).not.toBeNull();
  });

  it('shows raw HTML as text and drops links with schemes outside the allowed list', () => {
    const host = render('<b>bold</b> [bad](javascript:alert(1)) [file](file:///etc/passwd) [rel](notes/a.md)');
    expect(host.querySelector('b')).toBeNull();
    expect(host.textContent).toContain('<b>bold</b>');
    const links = [...host.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['', '', 'notes/a.md']);
  });

  it('opens web links in a new tab in the browser, without opener or referrer', () => {
    const link = render('[site](https://example.org)').querySelector('a')!;
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
  });

  it('leaves web links to the desktop shell, which opens them in the browser', () => {
    vi.stubGlobal('__VANTREL__', { invoke: vi.fn(), listen: vi.fn() });
    const link = render('[site](https://example.org)').querySelector('a')!;
    expect(link.getAttribute('target')).toBeNull();
    expect(link.getAttribute('href')).toBe('https://example.org');
  });

  it('keeps a relative link from replacing the interface', async () => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<Markdown text="[rel](notes/a.md) and [top](#fn-1)" />));
    const [relative, anchor] = [...host.querySelectorAll('a')];
    const relClick = new MouseEvent('click', { bubbles: true, cancelable: true });
    relative.dispatchEvent(relClick);
    expect(relClick.defaultPrevented).toBe(true);
    const anchorClick = new MouseEvent('click', { bubbles: true, cancelable: true });
    anchor.dispatchEvent(anchorClick);
    expect(anchorClick.defaultPrevented).toBe(false);
    await act(async () => root.unmount());
    host.remove();
  });
});
