// Labels built around a value that may be missing. A label never shows "()", "undefined", "null"
// or "NaN": an empty value drops its brackets (and the separator before them).

/** A value as label text: '' for null, undefined, NaN, infinities and blank text. */
export function labelText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'string') return value.trim() === '' ? '' : value;
  if (typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  return '';
}

/**
 * `base` followed by the value in brackets — "待归位 (thesis)" — or `base` alone when the value is
 * empty. The brackets and the space before them may be chosen ("（", "）" for full-width ones).
 */
export function withValue(base: string, value: unknown, open = ' (', close = ')'): string {
  const text = labelText(value);
  return text === '' ? base : `${base}${open}${text}${close}`;
}

/** `base`, a separator and the value — "目录锁定: ch1" — or `base` alone when the value is empty. */
export function joinValue(base: string, value: unknown, separator = ': '): string {
  const text = labelText(value);
  return text === '' ? base : `${base}${separator}${text}`;
}
