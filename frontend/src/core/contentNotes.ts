// What the core stores where a page's content could not be had, and why a page waits for review,
// worded here from the stored kind and fields: the stand-in text of a recording not transcribed
// or an image not read (a block of type "placeholder"), and the prompts of the verification items
// the import makes. The core's Chinese text of each is for older readers only.
import type { Tr } from './lang';
import { LEFT_OUT_PART_WORDS, OCR_MODEL_LANGUAGES, UNREAD_TEXT_WORDS } from './readingWords';

type Triple = readonly [string, string, string];

// Why a page's content could not be had, by the engines' names of the causes, in a few words.
const CAUSES: Readonly<Record<string, Triple>> = {
  speech_service_missing: ['未配置语音转写服务', 'no speech-to-text service is set up', '音声文字起こしサービスが設定されていません'],
  speech_service_refused: ['本课题保密级别不允许所配置的语音转写服务', "the project's level does not allow the speech-to-text service set up", 'この課題の機密レベルでは設定済みの音声文字起こしサービスを使えません'],
  speech_service_not_local: ['所配置的语音转写服务不在本机（仅限本机 Whisper）', 'the speech-to-text service set up is not on this computer (Local Whisper Only)', '設定済みの音声文字起こしサービスがこの端末にありません（ローカル Whisper のみ）'],
  speech_no_text: ['语音转写服务未识别出文字', 'the speech-to-text service found no words in it', '音声文字起こしサービスは言葉を認識しませんでした'],
  image_without_ocr: ['本机未安装离线 OCR（tesseract）', 'no offline OCR (tesseract) is installed on this computer', 'この端末にオフライン OCR（tesseract）がありません'],
  page_without_ocr: ['此页没有文字层，且本机未安装离线 OCR（tesseract）', 'the page has no text layer and no offline OCR (tesseract) is installed', 'このページには文字レイヤーがなく、オフライン OCR（tesseract）もありません'],
  page_too_large: ['此页内容过大，未能渲染', 'the page is too large to render', 'ページが大きすぎて描画できません'],
  page_without_text_or_image: ['此页没有文字层，且页面图像未能渲染', 'the page has no text layer and its image could not be rendered', 'このページには文字レイヤーがなく、ページ画像も描画できません'],
};

/** A cause in the interface's words; one it has no words for, as the core said it (or unknown). */
export function causeWords(cause: string | undefined, coreReason: string | undefined, tr: Tr): string {
  const words = cause ? CAUSES[cause] : undefined;
  if (words) return tr(...words);
  return coreReason?.trim() || tr('原因未知', 'the reason is not known', '理由は不明です');
}

/** A placeholder block's note as stored: {kind: "untranscribed", cause, source}. */
export interface BlockNote {
  kind: string;
  cause?: string;
  source?: string;
}

export function blockNoteOf(value: unknown): BlockNote | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.kind !== 'string' || v.kind === '') return null;
  return { kind: v.kind, ...(typeof v.cause === 'string' ? { cause: v.cause } : {}), ...(typeof v.source === 'string' ? { source: v.source } : {}) };
}

/** The words of a placeholder: what was not transcribed and why; null for a note of another kind. */
export function placeholderWords(note: BlockNote, tr: Tr): string | null {
  if (note.kind !== 'untranscribed') return null;
  const why = causeWords(note.cause, undefined, tr);
  if (note.source === 'audio') return tr(`未转录：${why}，本音频文件未生成文字稿。`, `Not transcribed: ${why}; no transcript was made of this recording.`, `未転写：${why}。この録音の文字起こしはありません。`);
  if (note.source === 'video') return tr(`未转录：${why}，本视频文件未生成文字稿。`, `Not transcribed: ${why}; no transcript was made of this video.`, `未転写：${why}。この動画の文字起こしはありません。`);
  return tr(`未转录：${why}。`, `Not transcribed: ${why}.`, `未転写：${why}。`);
}

/** A verification item as the views read it: its category, its prompt and the prompt's kind and fields. */
export interface PromptedItem {
  item_category?: string;
  prompt_message: string;
  prompt_kind?: unknown;
  prompt_fields?: unknown;
}

function fieldsOf(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof value === 'object' && value !== null) for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
  return out;
}

/** Why a page has no image, in English and Japanese, by the kind the import gives it; in Chinese
 *  the note it stores is shown as it is. */
const IMAGE_MISSING_WORDS: Record<string, readonly [string, string]> = {
  too_large: [
    'the page image was too large to render within the memory and time allowed; its text was stored from the text layer, and its figures are in the original file',
    'ページ画像が大きすぎて、限られたメモリと時間内に描画できませんでした。文字は文字レイヤーから保存しました。図表は原本ファイルで確認してください',
  ],
  failed: ['the page image could not be rendered; its text was stored from the text layer', 'ページ画像を描画できませんでした。文字は文字レイヤーから保存しました'],
  no_tool: [
    'pdftoppm is not installed on this computer; the text was stored from the text layer',
    'このコンピューターに pdftoppm がインストールされていません。文字は文字レイヤーから保存しました',
  ],
};

/** What was done to read a repaired text layer, in English and Japanese by its kind; in Chinese,
 *  and for a note of no kind, the note it stores. */
function repairWords(f: Record<string, string>, tr: Tr): string {
  const note = f.note ?? '';
  switch (f.repair) {
    case 'glyphs':
      return tr(note, `${f.glyphs} glyph(s) of the text layer map to no character and were left out`, `文字レイヤーの ${f.glyphs} 個のグリフは文字に対応しないため、除いて読み取りました`);
    case 'lenient':
      return tr(note, "the text layer's layout data was incomplete, so it was read word by word", '文字レイヤーのレイアウトデータが不完全なため、単語ごとに読み取りました');
    case 'plain':
      return tr(note, "the text layer's layout data could not be read, so its plain text was used (without word positions)", '文字レイヤーのレイアウトデータを読み取れなかったため、プレーンテキストの文字レイヤーを使いました（文字位置なし）');
    default:
      return note;
  }
}

/** Why the item waits for review, worded from its kind and fields; the core's text for one without. */
export function promptWords(item: PromptedItem, tr: Tr): string {
  const f = fieldsOf(item.prompt_fields);
  switch (item.prompt_kind) {
    case 'review.content_unavailable': {
      const why = causeWords(f.cause, f.reason, tr);
      const speech = (f.cause ?? '').startsWith('speech_');
      return speech
        ? tr(`此录音未能转录（${why}），没有文字稿，请在原文件中收听。`, `This recording was not transcribed (${why}), so it has no transcript; listen to it in the original.`, `この録音は文字起こしされていません（${why}）。文字起こしがないため、原本で聞いてください。`)
        : tr(`此页内容未能提取（${why}），请在原文件中查看此页。`, `This page's content could not be extracted (${why}); see this page in the original file.`, `このページの内容を抽出できませんでした（${why}）。原本ファイルでこのページを確認してください。`);
    }
    case 'review.text_layer_repaired': {
      const note = repairWords(f, tr);
      return tr(
        `此页文字层经修复后入库（${note}），请对照页面图像复核。`,
        `This page's text layer was repaired before it was stored; check it against the page image.${note ? ` (${note})` : ''}`,
        `このページの文字レイヤーは修復してから保存しました。ページ画像と照合してください。${note ? `（${note}）` : ''}`,
      );
    }
    case 'review.ocr_text':
      return tr('此页文字由本机 OCR 识别，可能有误，请对照页面图像复核。', "This page's text was read by offline OCR and may hold errors; check it against the page image.", 'このページの文字はオフライン OCR で読み取ったため誤りを含む可能性があります。ページ画像と照合してください。');
    case 'review.image_missing': {
      const words = IMAGE_MISSING_WORDS[f.why ?? ''];
      const reason = words ? tr(f.reason ?? '', ...words) : (f.reason ?? '');
      return tr(
        `此页缺少页面图像（${reason}），请在原文件中核对此页。`,
        `This page has no page image; check it in the original file.${reason ? ` (${reason})` : ''}`,
        `このページにはページ画像がありません。原本ファイルで確認してください。${reason ? `（${reason}）` : ''}`,
      );
    }
    case 'review.encoding_doubtful':
      return tr(
        `此页文字按 ${f.encoding ?? ''} 编码读出，这一选择存疑，请在原文件中核对此页。`,
        `This page's text was read as ${f.encoding ?? ''}, a doubtful choice; check it in the original file.`,
        `このページの文字は ${f.encoding ?? ''} として読み取りましたが、この判断は不確かです。原本ファイルで確認してください。`,
      );
    case 'review.text_layer_reread': {
      const why = tr(...(UNREAD_TEXT_WORDS[f.cause ?? ''] ?? UNREAD_TEXT_WORDS.text_unmapped_glyphs));
      return tr(
        `此页文字层无法读取（${why}），已改由本机 OCR 识别，可能有误，请对照页面图像复核。`,
        `This page's text layer could not be read (${why}); it was read by offline OCR instead and may hold errors; check it against the page image.`,
        `このページの文字レイヤーは読み取れませんでした（${why}）。代わりにオフライン OCR で読み取ったため誤りを含む可能性があります。ページ画像と照合してください。`,
      );
    }
    case 'review.ocr_layer_kept':
      return tr(
        '此页文字来自扫描件自带的 OCR 文字层（叠在页面图像上的不可见文字），可能有误，请对照页面图像复核。',
        "This page's text is the scan's own OCR layer (invisible text laid over the page image) and may hold errors; check it against the page image.",
        'このページの文字はスキャンに付いていた OCR レイヤー（ページ画像に重ねた見えない文字）のもので、誤りを含む可能性があります。ページ画像と照合してください。',
      );
    case 'review.ocr_layer_reread':
      return tr(
        '此页扫描件自带的 OCR 文字层与本机 OCR 的识别结果不符，已改用本机 OCR 识别，可能有误，请对照页面图像复核。',
        "This scan's own OCR layer disagreed with offline OCR, so offline OCR's reading was kept; it may hold errors; check it against the page image.",
        'このスキャンに付いていた OCR レイヤーはオフライン OCR の結果と一致しなかったため、オフライン OCR の結果を使いました。誤りを含む可能性があります。ページ画像と照合してください。',
      );
    case 'review.text_unreadable': {
      const why = tr(...(UNREAD_TEXT_WORDS[f.cause ?? ''] ?? UNREAD_TEXT_WORDS.text_unmapped_glyphs));
      const layer = f.layer === '1';
      const head = layer
        ? tr(`此页文字层无法读取（${why}）`, `This page's text layer could not be read (${why})`, `このページの文字レイヤーを読み取れませんでした（${why}）`)
        : tr(`此页文字无法读取（${why}）`, `This page's text could not be read (${why})`, `このページの文字を読み取れませんでした（${why}）`);
      return head + modelWords(f.model ?? '', tr) + tr('，已按读出的原样保存，请在原文件中核对此页。', '; it is stored as it was read; check this page in the original file.', '。読み取ったとおりに保存しました。原本ファイルでこのページを確認してください。');
    }
    case 'review.script_without_model':
      return tr('此页', 'This page', 'このページ') + modelWords(f.model ?? '', tr, true) + tr('；请安装后重新导入此文件，或在原文件中查看此页。', '; install it and import the file again, or see this page in the original file.', '。インストールしてからもう一度取り込むか、原本ファイルでこのページを確認してください。');
    case 'review.machine_transcript':
      return tr('此页文字由语音转写服务自动生成（机器转写），可能有误，请对照录音复核。', "This page's text was made by a speech-to-text service (a machine transcript) and may hold errors; check it against the recording.", 'このページの文字は音声文字起こしサービスが自動で作成したもの（機械による文字起こし）で、誤りを含む可能性があります。録音と照合してください。');
    case 'review.parts_left_out': {
      const parts = partsOf(f.parts);
      if (parts.length === 0) return item.prompt_message;
      const list = parts
        .map((p) => {
          const words = LEFT_OUT_PART_WORDS[p.part];
          const n = words ? tr(...words(p.count)) : `${p.count} ${p.part}`;
          return p.detail ? tr(`${n}（如“${p.detail}”）`, `${n} (such as “${p.detail}”)`, `${n}（「${p.detail}」など）`) : n;
        })
        .join(tr('、', ', ', '、'));
      return tr(`原文件中的 ${list} 未能存入文献库，请在原文件中查看。`, `Of the original file, ${list} could not be stored; see them in the original file.`, `元のファイルの ${list} を保存できませんでした。原本ファイルで確認してください。`);
    }
    // The marks the rules find in a block's transcription, with the passage around the mark.
    case 'review.transcription_doubtful':
      return tr(`转写存疑，请对照原件核对：${f.excerpt ?? ''}`, `Doubtful transcription; check it against the original: ${f.excerpt ?? ''}`, `文字起こしが不確かです。原本と照合してください：${f.excerpt ?? ''}`);
    case 'review.mark_overlap':
      return tr(`印章或批注压字，请核对被覆盖的文字：${f.excerpt ?? ''}`, `A seal or note covers the text; check the covered words: ${f.excerpt ?? ''}`, `印影または注記が文字に重なっています。隠れた文字を確認してください：${f.excerpt ?? ''}`);
    case 'review.page_continuation':
      return tr(`跨页图表或页码需要校准，请核对与相邻页的衔接：${f.excerpt ?? ''}`, `A figure or table runs across pages, or the page numbers need aligning; check how it joins the next page: ${f.excerpt ?? ''}`, `ページをまたぐ図表または頁番号の照合が必要です。隣のページとのつながりを確認してください：${f.excerpt ?? ''}`);
    default:
      return item.prompt_message;
  }
}

// The OCR model a page's script needs and that is not installed, in words: "; no OCR model for Russian is installed
// (tesseract-ocr-rus)". Empty without one. `alone`: the sentence is about that alone.
function modelWords(model: string, tr: Tr, alone = false): string {
  if (model === '') return alone ? tr('所用的文字没有可用的 OCR 语言包', "'s script has no OCR model to read it", 'の文字体系を読める OCR 言語データがありません') : '';
  const lang = OCR_MODEL_LANGUAGES[model] ?? [model, model, model];
  const pkg = `tesseract-ocr-${model.replace(/_/g, '-')}`;
  return alone
    ? tr(`所用的文字需要${lang[0]}的 OCR 语言包（${pkg}），本机未安装，识别结果不可用`, ` is written in a script only the ${lang[1]} OCR model reads (${pkg}), which is not installed, so its reading cannot be used`, `の文字は${lang[2]}の OCR 言語データ（${pkg}）でしか読めませんが、インストールされていないため読み取り結果は使えません`)
    : tr(`；本机未安装${lang[0]}的 OCR 语言包（${pkg}），未能改由 OCR 识别`, `; no OCR model for ${lang[1]} is installed (${pkg}), so OCR could not read it instead`, `。${lang[2]}の OCR 言語データ（${pkg}）がインストールされていないため、OCR で読み直せませんでした`);
}

// The parts a "parts left out" item names, from its fields (JSON: [{part, count, detail?}]).
function partsOf(value: string | undefined): { part: string; count: number; detail: string }[] {
  try {
    const v: unknown = JSON.parse(value ?? '[]');
    if (!Array.isArray(v)) return [];
    return v
      .filter((p): p is Record<string, unknown> => typeof p === 'object' && p !== null && typeof (p as Record<string, unknown>).part === 'string')
      .map((p) => ({ part: p.part as string, count: typeof p.count === 'number' && p.count > 0 ? p.count : 1, detail: typeof p.detail === 'string' ? p.detail : '' }));
  } catch {
    return [];
  }
}
