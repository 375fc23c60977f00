// Rules of the native original viewer that need no React: the payload cache, spreadsheet column
// letters, the row-range label of a sheet page, numeric cells and Base64 decoding.
import type { NativeOriginalPayload } from './pageTypes';

/** A least-recently-used map: a hit moves to the newest place, a full map drops the oldest. */
export class LruCache<V> {
  private readonly entries = new Map<string, V>();
  constructor(private readonly capacity: number) {}

  get(key: string): V | undefined {
    if (!this.entries.has(key)) return undefined;
    const value = this.entries.get(key) as V;
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }

  set(key: string, value: V): void {
    if (this.entries.has(key)) this.entries.delete(key);
    else if (this.entries.size >= this.capacity) {
      const oldest = this.entries.keys().next().value;
      if (oldest !== undefined) this.entries.delete(oldest);
    }
    this.entries.set(key, value);
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  get size(): number {
    return this.entries.size;
  }
}

/** Payloads of the last eight documents opened, for the life of the page. */
export const nativePayloadCache = new LruCache<NativeOriginalPayload>(8);

export function payloadKey(caseId: string, docId: string): string {
  return `${caseId}:${docId}`;
}

/** 0 → A, 25 → Z, 26 → AA (bijective base 26). */
export function columnLetters(index: number): string {
  let n = Math.floor(index) + 1;
  let out = '';
  while (n > 0) {
    const rem = (n - 1) % 26;
    out = String.fromCharCode(65 + rem) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

export interface SheetRange {
  sheetHint: string;
  firstOffset: number;
  lastOffset: number;
}

const ROW_RANGE = /^(.*?)\s*第\s*(\d+)\s*[–\-~]\s*(\d+)\s*行/;

/** A page label "<sheet> 第 a–b 行": the sheet hint and the zero-based data-row offsets. */
export function parseSheetRange(label: string | null | undefined): SheetRange | null {
  const match = ROW_RANGE.exec(label ?? '');
  if (!match) return null;
  return {
    sheetHint: match[1].trim(),
    firstOffset: Math.max(0, Number(match[2]) - 1),
    lastOffset: Math.max(0, Number(match[3]) - 1),
  };
}

const NUMBER_CELL = /^[+-]?[$¥€£]?[\d,]+(\.\d+)?%?$/;

export function isNumericCell(text: string): boolean {
  return text.length >= 1 && text.length <= 20 && NUMBER_CELL.test(text);
}

export function base64ToBytes(base64: string): Uint8Array {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/**
 * The numbered lines of a text original, counted as the core counts `line_count`: lines end at
 * "\n" (a "\r" before it belongs to the line end), a final line end starts no further line, and
 * an empty text has none.
 */
export function textLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
  if (text.endsWith('\n')) lines.pop();
  return lines;
}
