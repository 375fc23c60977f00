import type { Tr } from '../../core/lang';

/** The mark the core puts after the label of an encoding it chose with doubt. */
export const DOUBTFUL_MARK = ' (存疑)';

/** An encoding label as the viewer shows it: the encoding, and the doubt in the interface's language. */
export function encodingLabelText(label: string, tr: Tr): string {
  if (!label.endsWith(DOUBTFUL_MARK)) return label;
  const encoding = label.slice(0, -DOUBTFUL_MARK.length);
  return `${encoding} (${tr('存疑', 'uncertain', '推定')})`;
}

/** Why a doubtful label is marked, for its tooltip; null for a sure one. */
export function encodingLabelTitle(label: string, tr: Tr): string | null {
  if (!label.endsWith(DOUBTFUL_MARK)) return null;
  return tr(
    '此文件的字节也能按另一种编码读出，文字内容不足以断定是哪一种；如有乱码，请用外部程序打开原文件核对。',
    'The bytes of this file also read in another encoding, and the text holds too little to tell which one was meant; if it looks garbled, open the original in another application.',
    'このファイルのバイト列は別の文字コードでも読めますが、どちらかを判断できるだけの文字がありません。文字化けしている場合は、元ファイルを別のアプリで開いて確認してください。',
  );
}
