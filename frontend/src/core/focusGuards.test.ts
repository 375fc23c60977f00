// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { isTypingTarget, modalLayerOpen, overlayOpen, releaseFocus } from './focusGuards';
import { anchoredScroll, clampZoom, wheelZoomTarget } from './zoomMath';

afterEach(() => {
  document.body.innerHTML = '';
});

function field(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.append(host);
  return host.firstElementChild as HTMLElement;
}

describe('typing guard', () => {
  it.each([
    ['<input value="">', false],
    ['<input value="abc">', true],
    ['<input type="search" value="abc">', true],
    ['<input type="checkbox" value="on">', false],
    ['<input value="abc" readonly>', false],
    ['<input value="abc" disabled>', false],
    ['<textarea>text</textarea>', true],
    ['<textarea></textarea>', false],
    ['<div contenteditable="true"></div>', true],
    ['<button>b</button>', false],
  ])('%s → %s', (html, want) => {
    expect(isTypingTarget(field(html))).toBe(want);
  });

  it('reads the focused element when none is given', () => {
    const input = field('<input value="">') as HTMLInputElement;
    input.focus();
    expect(isTypingTarget()).toBe(false);
    input.value = 'query';
    expect(isTypingTarget()).toBe(true);
  });
});

describe('focus release', () => {
  it('blurs drop-downs everywhere and fields outside the container only', () => {
    const container = field('<div><input id="inside" value="x"></div>');
    const outside = field('<input id="outside" value="y">') as HTMLInputElement;
    const select = field('<select><option>a</option></select>') as HTMLSelectElement;

    (container.querySelector('#inside') as HTMLInputElement).focus();
    releaseFocus(container);
    expect(document.activeElement?.id).toBe('inside');

    outside.focus();
    releaseFocus(container);
    expect(document.activeElement).not.toBe(outside);

    select.focus();
    releaseFocus(container);
    expect(document.activeElement).not.toBe(select);
  });
});

describe('modal layers', () => {
  it('sees full-screen overlays, modal dialogs and previews', () => {
    expect(overlayOpen()).toBe(false);
    const preview = field('<div data-pm-preview-open="true"></div>');
    expect(overlayOpen()).toBe(true);
    expect(modalLayerOpen()).toBe(false);
    preview.remove();
    const overlay = field('<div class="fixed inset-0"><div id="panel" aria-modal="true"><span id="inner"></span></div></div>');
    expect(modalLayerOpen()).toBe(true);
    // The layer that holds the asking window does not count; another one does.
    expect(modalLayerOpen(overlay.querySelector('#inner'))).toBe(false);
    const other = field('<div class="fixed inset-0"></div>');
    expect(modalLayerOpen(overlay.querySelector('#inner'))).toBe(true);
    other.remove();
  });
});

describe('zoom math', () => {
  it('clamps and rounds to three decimals', () => {
    expect(clampZoom(1.23456)).toBe(1.235);
    expect(clampZoom(9)).toBe(5);
    expect(clampZoom(0.1)).toBe(0.5);
  });

  it('zooms in for an upward wheel and ignores a negligible delta', () => {
    expect(wheelZoomTarget(1, -10, 0)!).toBeCloseTo(Math.exp(10 * 0.018));
    expect(wheelZoomTarget(1, 100, 0)!).toBeCloseTo(Math.exp(-65 * 0.0065));
    expect(wheelZoomTarget(1, 1, 1)!).toBeCloseTo(Math.exp(-18 * 0.0065));
    expect(wheelZoomTarget(1, 0.001, 0)).toBeNull();
  });

  it('keeps the anchor point in place', () => {
    // The point 100 px into a view scrolled by 50 sits at 150; doubled it sits at 300, so the
    // scroll becomes 200 to keep it 100 px in.
    expect(anchoredScroll({ prevZoom: 1, nextZoom: 2, x: 100, y: 10, scrollLeft: 50, scrollTop: 0 })).toEqual({ left: 200, top: 10 });
    expect(anchoredScroll({ prevZoom: 2, nextZoom: 1, x: 0, y: 0, scrollLeft: 0, scrollTop: 0 })).toEqual({ left: 0, top: 0 });
  });
});
