import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { promptWords, type PromptedItem } from './contentNotes';
import type { Tr } from './lang';

const trFor = (lang: 'zh' | 'en' | 'ja'): Tr => (zh, en, ja) => (lang === 'zh' ? zh : lang === 'en' ? en : ja);

// Every kind of item the import files for review, worded from its kind and fields in each language; the core's own
// text stands only for an item without a kind.
describe('why a page waits for review', () => {
  const item = (kind: string, fields: Record<string, string> = {}): PromptedItem => ({ prompt_message: '核心原文', prompt_kind: kind, prompt_fields: fields });
  const cases: { item: PromptedItem; zh: string; en: string; ja: string }[] = [
    {
      item: item('review.text_layer_reread', { cause: 'text_unmapped_letters' }),
      zh: '此页文字层无法读取（字体未映射为文字（存为拉丁字母乱码）），已改由本机 OCR 识别，可能有误，请对照页面图像复核。',
      en: "This page's text layer could not be read (its font is not mapped to text (it reads as Latin-1 gibberish)); it was read by offline OCR instead and may hold errors; check it against the page image.",
      ja: 'このページの文字レイヤーは読み取れませんでした（フォントが文字に対応付けられていません（ラテン文字の文字化けになります））。代わりにオフライン OCR で読み取ったため誤りを含む可能性があります。ページ画像と照合してください。',
    },
    {
      item: item('review.text_unreadable', { cause: 'text_unmapped_letters', layer: '1', script: 'Cyrillic', model: 'rus' }),
      zh: '此页文字层无法读取（字体未映射为文字（存为拉丁字母乱码））；本机未安装俄文的 OCR 语言包（tesseract-ocr-rus），未能改由 OCR 识别，已按读出的原样保存，请在原文件中核对此页。',
      en: "This page's text layer could not be read (its font is not mapped to text (it reads as Latin-1 gibberish)); no OCR model for Russian is installed (tesseract-ocr-rus), so OCR could not read it instead; it is stored as it was read; check this page in the original file.",
      ja: 'このページの文字レイヤーを読み取れませんでした（フォントが文字に対応付けられていません（ラテン文字の文字化けになります））。ロシア語の OCR 言語データ（tesseract-ocr-rus）がインストールされていないため、OCR で読み直せませんでした。読み取ったとおりに保存しました。原本ファイルでこのページを確認してください。',
    },
    {
      item: item('review.script_without_model', { script: 'Hangul', model: 'kor' }),
      zh: '此页所用的文字需要韩文的 OCR 语言包（tesseract-ocr-kor），本机未安装，识别结果不可用；请安装后重新导入此文件，或在原文件中查看此页。',
      en: 'This page is written in a script only the Korean OCR model reads (tesseract-ocr-kor), which is not installed, so its reading cannot be used; install it and import the file again, or see this page in the original file.',
      ja: 'このページの文字は韓国語の OCR 言語データ（tesseract-ocr-kor）でしか読めませんが、インストールされていないため読み取り結果は使えません。インストールしてからもう一度取り込むか、原本ファイルでこのページを確認してください。',
    },
    {
      item: item('review.machine_transcript'),
      zh: '此页文字由语音转写服务自动生成（机器转写），可能有误，请对照录音复核。',
      en: "This page's text was made by a speech-to-text service (a machine transcript) and may hold errors; check it against the recording.",
      ja: 'このページの文字は音声文字起こしサービスが自動で作成したもの（機械による文字起こし）で、誤りを含む可能性があります。録音と照合してください。',
    },
    {
      item: item('review.parts_left_out', { parts: JSON.stringify([{ part: 'comments', count: 1, detail: 'check folio nine' }, { part: 'charts', count: 2 }]) }),
      zh: '原文件中的 1 条批注（如“check folio nine”）、2 个图表中的文字 未能存入文献库，请在原文件中查看。',
      en: 'Of the original file, 1 comment (such as “check folio nine”), the text of 2 charts could not be stored; see them in the original file.',
      ja: '元のファイルの コメント 1 件（「check folio nine」など）、グラフ 2 個の文字 を保存できませんでした。原本ファイルで確認してください。',
    },
    {
      item: item('review.text_layer_repaired', { note: '文字层含 3 个无法映射的字形，已略去后读取', repair: 'glyphs', glyphs: '3' }),
      zh: '此页文字层经修复后入库（文字层含 3 个无法映射的字形，已略去后读取），请对照页面图像复核。',
      en: "This page's text layer was repaired before it was stored; check it against the page image. (3 glyph(s) of the text layer map to no character and were left out)",
      ja: 'このページの文字レイヤーは修復してから保存しました。ページ画像と照合してください。（文字レイヤーの 3 個のグリフは文字に対応しないため、除いて読み取りました）',
    },
    {
      // Stored before the note had a kind: the note as it is.
      item: item('review.text_layer_repaired', { note: '文字层的版面数据不完整，已逐词读取' }),
      zh: '此页文字层经修复后入库（文字层的版面数据不完整，已逐词读取），请对照页面图像复核。',
      en: "This page's text layer was repaired before it was stored; check it against the page image. (文字层的版面数据不完整，已逐词读取)",
      ja: 'このページの文字レイヤーは修復してから保存しました。ページ画像と照合してください。（文字层的版面数据不完整，已逐词读取）',
    },
    {
      item: item('review.image_missing', { reason: '此页图像未能渲染，页面图像缺失；文字已按文字层保存', why: 'failed' }),
      zh: '此页缺少页面图像（此页图像未能渲染，页面图像缺失；文字已按文字层保存），请在原文件中核对此页。',
      en: 'This page has no page image; check it in the original file. (the page image could not be rendered; its text was stored from the text layer)',
      ja: 'このページにはページ画像がありません。原本ファイルで確認してください。（ページ画像を描画できませんでした。文字は文字レイヤーから保存しました）',
    },
    {
      item: item('review.transcription_doubtful', { excerpt: '约定利率为[无法辨认]%' }),
      zh: '转写存疑，请对照原件核对：约定利率为[无法辨认]%',
      en: 'Doubtful transcription; check it against the original: 约定利率为[无法辨认]%',
      ja: '文字起こしが不確かです。原本と照合してください：约定利率为[无法辨认]%',
    },
    {
      item: item('review.mark_overlap', { excerpt: 'signed [seal] here' }),
      zh: '印章或批注压字，请核对被覆盖的文字：signed [seal] here',
      en: 'A seal or note covers the text; check the covered words: signed [seal] here',
      ja: '印影または注記が文字に重なっています。隠れた文字を確認してください：signed [seal] here',
    },
    {
      item: item('review.page_continuation', { excerpt: 'Table 2 (continued)' }),
      zh: '跨页图表或页码需要校准，请核对与相邻页的衔接：Table 2 (continued)',
      en: 'A figure or table runs across pages, or the page numbers need aligning; check how it joins the next page: Table 2 (continued)',
      ja: 'ページをまたぐ図表または頁番号の照合が必要です。隣のページとのつながりを確認してください：Table 2 (continued)',
    },
    { item: item('review.parts_left_out', { parts: 'not json' }), zh: '核心原文', en: '核心原文', ja: '核心原文' },
    { item: { prompt_message: '核心原文' }, zh: '核心原文', en: '核心原文', ja: '核心原文' },
  ];
  for (const c of cases) {
    it(String(c.item.prompt_kind ?? 'no kind'), () => {
      expect(promptWords(c.item, trFor('zh'))).toBe(c.zh);
      expect(promptWords(c.item, trFor('en'))).toBe(c.en);
      expect(promptWords(c.item, trFor('ja'))).toBe(c.ja);
    });
  }

  // The kinds the stand-in's import and rules file, read from their sources: a new kind is worded here too.
  const filed = ['ingest.py', 'extract_rules.py'].flatMap((name) =>
    [...readFileSync(new URL(`../../../runtime/core/${name}`, import.meta.url), 'utf8').matchAll(/"(review\.[a-z_]+)"/g)].map((m) => m[1]),
  );
  it.each([...new Set(filed)])('words %s, a kind the import files, in each language', (kind) => {
    const sample = cases.find((c) => c.item.prompt_kind === kind)?.item ?? item(kind);
    for (const lang of ['zh', 'en', 'ja'] as const) expect(promptWords(sample, trFor(lang))).not.toBe('核心原文');
  });
});
