// Two small focus rules of the page views: whether the user is typing (so arrow keys and zoom keys
// leave the text alone), and taking the focus off drop-downs and outside fields before a gesture.

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

function activeElement(): Element | null {
  return globalThis.document?.activeElement ?? null;
}

/** Whether the element (else the focused one) is a field holding text the user is editing. */
export function isTypingTarget(element?: Element | null): boolean {
  const el = element ?? activeElement();
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') {
    const area = el as HTMLTextAreaElement;
    return area.value.length > 0 && !area.readOnly && !area.disabled;
  }
  if (tag === 'INPUT') {
    const input = el as HTMLInputElement;
    const type = (input.getAttribute('type') ?? 'text').toLowerCase();
    return input.value.length > 0 && !input.readOnly && !input.disabled && !NON_TEXT_INPUTS.has(type);
  }
  return false;
}

/** Takes the focus off a drop-down, and off a text field or editable element outside the container. */
export function releaseFocus(container?: Element | null): void {
  const el = activeElement() as HTMLElement | null;
  if (!el || typeof el.blur !== 'function') return;
  if (el.tagName === 'SELECT') {
    el.blur();
    return;
  }
  const editable = el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
  if (editable && !(container && container.contains(el))) el.blur();
}

/** Whether a modal layer (classes fixed and inset-0, or a modal dialog) other than the one holding `own` is open. */
export function modalLayerOpen(own?: Element | null): boolean {
  const doc = globalThis.document;
  if (!doc) return false;
  const layers = doc.querySelectorAll('.fixed.inset-0, [aria-modal="true"]');
  for (const layer of layers) if (!(own && (own.contains(layer) || layer.contains(own)))) return true;
  return false;
}

/** Whether a modal layer or an evidence preview is open (the reader's arrow keys stay off). */
export function overlayOpen(): boolean {
  return modalLayerOpen() || (globalThis.document?.querySelector('[data-pm-preview-open]') ?? null) !== null;
}
