// How an error text reaches the user: the system's own words first, then - on a smaller line of
// its own - the underlying library or system text, never the other way round.
import type { Tr } from './lang';

export interface ErrorLines {
  head: string;
  detail: string;
}

/** Texts that only a library, the system or a program's internals write. */
export const RAW_MARKERS: readonly string[] = [
  'Traceback (most recent call last)',
  'Errno',
  "Couldn't connect",
  'Connection refused',
  'error sending request',
  'invalid args',
  'missing required key',
  '(empty)',
];

export function hasRawMarker(text: string): boolean {
  return RAW_MARKERS.some((marker) => text.includes(marker));
}

/**
 * The head and the detail of an error text. The system writes its words on the first line and
 * the underlying text after it; a text whose first line is itself raw (a traceback, an argument
 * error, an errno text) gets plain words in the interface's language, the whole text as detail.
 */
export function errorLines(text: string, tr: Tr): ErrorLines {
  const trimmed = text.trim();
  const cut = trimmed.indexOf('\n');
  const head = (cut < 0 ? trimmed : trimmed.slice(0, cut)).trim();
  const rest = cut < 0 ? '' : trimmed.slice(cut + 1).trim();
  if (head && !hasRawMarker(head)) return { head, detail: rest };
  return {
    head: tr(
      '操作没有完成：程序内部出错了。请重试；如果再次出现，请把下方的详情发给我们。',
      'The action did not complete: something went wrong inside the program. Please try again; if it happens again, send us the details below.',
      '操作を完了できませんでした：プログラム内部でエラーが発生しました。再試行し、繰り返す場合は下の詳細をお送りください。',
    ),
    detail: trimmed,
  };
}
