import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { noteWords, type NoteKind } from './queueNotes';
import type { QueueItem } from './queueTypes';
import type { ImportBatchSummary, ImportFinalNote } from '../../core/client';
import { makeTr, type Lang } from '../../core/lang';
import { BATCH_HALTED, batchSummaryText, IMPORT_FAILURE_KINDS, badgeKind, extensionGroups, formatFileSize, groupDigits, haltWords, importFailureNote, itemNote, itemProgressPercent, LOG_STAGE_WORDS, logLineShown, logLineText, outcomeNote, outcomeTone, overallPercent, pendingStats, qualityLine, reviewNote, rowCounts, UNDECODABLE_TEXT, UNREAD_CAUSES } from './reviewLogic';

function item(extra: Partial<QueueItem>): QueueItem {
  return {
    item_id: 'qi', pdf_path: '/a', file_name: 'a', ext: 'pdf', size_bytes: 1, selected: true, pages: '',
    status: 'queued', done_pages: 0, total_pages: 0, tokens: 0, message: '', ...extra,
  };
}

describe('itemProgressPercent', () => {
  it('follows the status table', () => {
    const cases: [Partial<QueueItem>, number][] = [
      [{ status: 'completed' }, 100],
      [{ status: 'extracting' }, 98],
      [{ status: 'ingesting' }, 94],
      [{ status: 'transcribing', done_pages: 0, total_pages: 0 }, 12],
      [{ status: 'transcribing', done_pages: 1, total_pages: 100 }, 8],
      [{ status: 'transcribing', done_pages: 50, total_pages: 100 }, 45],
      [{ status: 'transcribing', done_pages: 100, total_pages: 100 }, 90],
      [{ status: 'transcribing', done_pages: 120, total_pages: 100 }, 92],
      [{ status: 'starting' }, 5],
      [{ status: 'queued' }, 0],
      [{ status: 'failed' }, 0],
    ];
    for (const [extra, want] of cases) expect(itemProgressPercent(item(extra))).toBe(want);
  });

  it('the overall figure is the rounded mean', () => {
    expect(overallPercent([])).toBe(0);
    expect(overallPercent([item({ status: 'completed' }), item({})])).toBe(50);
    expect(overallPercent([item({ status: 'completed' }), item({ status: 'starting' }), item({})])).toBe(35);
  });
});

describe('pending counts and extension groups', () => {
  const items = [
    item({ ext: 'pdf' }),
    item({ ext: 'PDF', selected: false }),
    item({ ext: 'mp4', selected: false, cloud_status: 'cloud_only' }),
    item({ ext: '', status: 'completed' }),
    item({ ext: '.csv' }),
    item({ ext: 'aac' }),
  ];

  it('counts selected, later and cloud items among the pending', () => {
    const s = pendingStats(items);
    expect([s.pending.length, s.selectedCount, s.laterCount, s.cloudItems.length, s.allCloudSelected]).toEqual([5, 3, 2, 1, false]);
    expect(pendingStats([item({ cloud_status: 'cloud_only' })]).allCloudSelected).toBe(true);
    expect(pendingStats([]).allCloudSelected).toBe(false);
  });

  it('groups by extension, largest first then alphabetical', () => {
    expect(extensionGroups(pendingStats(items).pending)).toEqual([
      { ext: 'pdf', total: 2, selected: 1 },
      { ext: 'aac', total: 1, selected: 1 },
      { ext: 'csv', total: 1, selected: 1 },
      { ext: 'mp4', total: 1, selected: 0 },
    ]);
  });

  it('badges', () => {
    expect(badgeKind(item({ status: 'ingesting' }))).toBe('working');
    expect(badgeKind(item({ selected: false, cloud_status: 'cloud_only' }))).toBe('cloud');
    expect(badgeKind(item({ selected: false }))).toBe('later');
    expect(badgeKind(item({}))).toBe('selected');
    expect(badgeKind(item({ status: 'cancelled' }))).toBe('cancelled');
  });
});

describe('formatters', () => {
  it('file sizes and token counts', () => {
    expect([formatFileSize(0), formatFileSize(1023), formatFileSize(1024), formatFileSize(1048576)]).toEqual(['', '1023 B', '1.0 KB', '1.0 MB']);
    expect([groupDigits(0), groupDigits(1234567), groupDigits(999)]).toEqual(['0', '1,234,567', '999']);
  });
});

describe('failure words', () => {
  it('an unreadable source gets the interface words, with the tool line as detail', () => {
    const raw = '解析失败 (FILE_UNREADABLE): pdfinfo: Syntax Error: Couldn\'t find trailer dictionary';
    const cases: { extra: Partial<QueueItem>; lang: 'zh' | 'en' | 'ja'; want: { text: string; detail: string | null } }[] = [
      { extra: { status: 'failed', failure_code: 'FILE_UNREADABLE', message: raw }, lang: 'zh', want: { text: '文件已损坏或无法读取', detail: "pdfinfo: Syntax Error: Couldn't find trailer dictionary" } },
      { extra: { status: 'failed', failure_code: 'FILE_UNREADABLE', message: raw }, lang: 'en', want: { text: 'The file is damaged or cannot be read', detail: "pdfinfo: Syntax Error: Couldn't find trailer dictionary" } },
      { extra: { status: 'failed', failure_code: 'FILE_UNREADABLE', message: 'zip: File is not a zip file' }, lang: 'ja', want: { text: 'ファイルが破損しているか読み取れません', detail: 'zip: File is not a zip file' } },
      { extra: { status: 'failed', failure_code: 'FILE_UNREADABLE', message: '' }, lang: 'en', want: { text: 'The file is damaged or cannot be read', detail: null } },
      { extra: { status: 'failed', failure_code: 'PDF_ENCRYPTED', message: '解析失败 (PDF_ENCRYPTED): pdfinfo: Command Line Error: Incorrect password' }, lang: 'zh', want: { text: '此 PDF 设有打开密码，无法读取。请先去除密码后再导入', detail: 'pdfinfo: Command Line Error: Incorrect password' } },
      { extra: { status: 'failed', failure_code: 'PDF_ENCRYPTED', message: '解析失败 (PDF_ENCRYPTED): pdfinfo: Command Line Error: Incorrect password' }, lang: 'en', want: { text: 'This PDF is protected by a password and cannot be read. Remove the password, then import it again', detail: 'pdfinfo: Command Line Error: Incorrect password' } },
      { extra: { status: 'failed', failure_code: 'PDF_ENCRYPTED', message: '' }, lang: 'ja', want: { text: 'この PDF はパスワードで保護されているため読み取れません。パスワードを解除してから取り込んでください', detail: null } },
      { extra: { status: 'failed', failure_code: 'QUOTA_EXHAUSTED', message: '算力额度已耗尽' }, lang: 'en', want: { text: '算力额度已耗尽', detail: null } },
      { extra: { status: 'transcribing', message: '第 1 / 2 页完成' }, lang: 'en', want: { text: '第 1 / 2 页完成', detail: null } },
      // An engine that stopped on an error: the interface's words, its last line as detail.
      { extra: { status: 'failed', failure_code: 'ENGINE_CRASH', message: '解析失败 (ENGINE_CRASH): 解析引擎内部错误: boom' }, lang: 'zh', want: { text: '解析此文件时出错，未能导入', detail: '解析引擎内部错误: boom' } },
      { extra: { status: 'failed', failure_code: 'ENGINE_CRASH', message: '解析失败 (ENGINE_CRASH): 解析引擎内部错误: boom' }, lang: 'en', want: { text: 'Reading this file failed; it was not imported', detail: '解析引擎内部错误: boom' } },
      { extra: { status: 'failed', failure_code: 'RUNNER_EXIT_3', message: '解析失败 (RUNNER_EXIT_3): ' }, lang: 'ja', want: { text: 'このファイルの読み取りに失敗したため、取り込めませんでした', detail: null } },
    ];
    for (const c of cases) expect(itemNote(item(c.extra), makeTr(c.lang)), JSON.stringify(c)).toEqual(c.want);
  });

  it('a stored file\'s last line is worded from its fields in English and Japanese', () => {
    const done = '《m.pdf》已完成解析、入库与时间线抽取！其中 2 页文字层经修复，已加入待核清单，请对照页面图像复核。';
    const unread = '《talk.txt》已入库，但内容未能提取（未配置语音转写服务）。请配置语音转写服务后重新导入。';
    const note = (extra: Partial<ImportFinalNote>): ImportFinalNote => ({ kind: 'completed', earlier: '', pages: 0, files: 0, reason: '', setup: '', ...extra });
    const repaired = { status: 'done', repaired_pages: 2, ocr_pages: 0 };
    const cases: { extra: Partial<QueueItem>; lang: 'zh' | 'en' | 'ja'; want: { text: string; detail: string | null } }[] = [
      { extra: { status: 'completed', file_name: 'm.pdf', message: done, final_note: note({}), quality: repaired }, lang: 'zh', want: { text: done, detail: null } },
      { extra: { status: 'completed', file_name: 'm.pdf', message: done, final_note: note({}), quality: repaired }, lang: 'en', want: { text: '“m.pdf” was read and stored, and its timeline extracted. Its 2 pages with a repaired text layer are on the verification list; check them against the page images.', detail: null } },
      { extra: { status: 'completed', file_name: 'm.pdf', message: done, final_note: note({ earlier: 'replaced' }), quality: { status: 'done', repaired_pages: 1, ocr_pages: 3 } }, lang: 'ja', want: { text: '『m.pdf』の解析、取り込み、タイムライン抽出が完了しました。（以前に取り込んだ同じファイルを置き換えました）テキスト層を修復した 1 ページとOCR で認識した 3 ページを確認待ちリストに追加しました。ページ画像と照らして確認してください。', detail: null } },
      { extra: { status: 'needs_attention', file_name: 'talk.txt', message: unread, final_note: note({ kind: 'unread', reason: '未配置语音转写服务', setup: '请配置语音转写服务后重新导入。' }) }, lang: 'zh', want: { text: unread, detail: null } },
      { extra: { status: 'needs_attention', file_name: 'talk.txt', message: unread, final_note: note({ kind: 'unread', reason: '未配置语音转写服务', setup: '请配置语音转写服务后重新导入。' }) }, lang: 'en', want: { text: '“talk.txt” is stored, but its content could not be extracted. Set up what it needs (see the detail) and import it again.', detail: '未配置语音转写服务 请配置语音转写服务后重新导入。' } },
      // The engine named the cause: the detail is in the user's words, not the engine's Chinese.
      { extra: { status: 'needs_attention', file_name: 'talk.wav', message: unread, final_note: note({ kind: 'unread', reason: '未配置语音转写服务', setup: '请配置…', cause: 'speech_service_missing' }) }, lang: 'en', want: { text: '“talk.wav” is stored, but its content could not be extracted. Set up what it needs (see the detail) and import it again.', detail: 'No speech-to-text service is set up. Set one up in Settings → Advanced → Speech-to-text (ASR) (an OpenAI-compatible /audio/transcriptions endpoint), then import this file again.' } },
      { extra: { status: 'needs_attention', file_name: 'scan.png', message: unread, final_note: note({ kind: 'unread', reason: '本机未安装离线 OCR', setup: '请安装…', cause: 'image_without_ocr' }) }, lang: 'ja', want: { text: '『scan.png』を取り込みましたが、内容を抽出できませんでした。必要な設定（詳細を参照）を行ってから取り込み直してください。', detail: 'この端末にオフライン OCR がないため、画像内の文字を読み取れませんでした。tesseract と中国語パック chi_sim をインストールしてから、このファイルを取り込み直してください。' } },
      { extra: { status: 'needs_attention', file_name: 'talk.wav', message: unread, final_note: note({ kind: 'unread', reason: '未配置语音转写服务', setup: '请配置…', cause: 'speech_service_missing' }) }, lang: 'zh', want: { text: unread, detail: null } },
      // A cause this interface does not know: the engine's own words.
      { extra: { status: 'needs_attention', file_name: 'talk.wav', message: unread, final_note: note({ kind: 'unread', reason: '新原因', setup: '请处理。', cause: 'something_new' }) }, lang: 'en', want: { text: '“talk.wav” is stored, but its content could not be extracted. Set up what it needs (see the detail) and import it again.', detail: '新原因 请处理。' } },
      { extra: { status: 'completed', file_name: 'a.zip', message: '压缩包《a.zip》解包并入库完成（共 3 页）', final_note: note({ kind: 'archive', pages: 3 }) }, lang: 'en', want: { text: 'The archive “a.zip” was unpacked and stored (3 pages in all)', detail: null } },
      { extra: { status: 'completed', file_name: 'b.pdf', message: 'x', final_note: note({ kind: 'moderated', pages: 1, earlier: 'kept' }) }, lang: 'en', want: { text: '“b.pdf” is stored (1 page refused by the cloud content review was read by offline OCR from 300 DPI page images and added to the verification list) (imported before; what was stored was kept)', detail: null } },
      // A page that kept its text without its image is named, to be checked against the original.
      { extra: { status: 'completed', file_name: 'm.pdf', message: done, final_note: note({}), quality: { status: 'done', repaired_pages: 0, ocr_pages: 2, imageless_pages: 1 } }, lang: 'en', want: { text: '“m.pdf” was read and stored, and its timeline extracted. Its 1 page without a page image and 2 pages read by OCR are on the verification list; check them against the original file.', detail: null } },
      { extra: { status: 'completed', file_name: 'm.pdf', message: done, final_note: note({}), quality: { status: 'done', repaired_pages: 1, ocr_pages: 0, imageless_pages: 1 } }, lang: 'ja', want: { text: '『m.pdf』の解析、取り込み、タイムライン抽出が完了しました。ページ画像のない 1 ページとテキスト層を修復した 1 ページを確認待ちリストに追加しました。元のファイルと照らして確認してください。', detail: null } },
      { extra: { status: 'completed', file_name: 'k.txt', message: done, final_note: note({}), quality: { status: 'done', repaired_pages: 0, ocr_pages: 0, doubtful_pages: 1 } }, lang: 'en', want: { text: '“k.txt” was read and stored, and its timeline extracted. Its 1 page decoded by a doubtful text encoding is on the verification list; check it against the original file.', detail: null } },
      { extra: { status: 'completed', file_name: 'w.docx', message: done, final_note: note({}), quality: { status: 'done', repaired_pages: 0, ocr_pages: 0, left_out: [{ part: 'comments', count: 1 }] } }, lang: 'en', want: { text: '“w.docx” was read and stored, and its timeline extracted. Its 1 comment of the file that was not stored is on the verification list; check it against the original file.', detail: null } },
      { extra: { status: 'completed', file_name: 'b.pdf', message: 'x', final_note: note({ earlier: 'pages', earlier_pages: '2-3' }) }, lang: 'en', want: { text: '“b.pdf” was read and stored, and its timeline extracted. (pages 2-3 of the stored document were read again; its other pages are unchanged)', detail: null } },
      { extra: { status: 'completed', file_name: 'b.pdf', message: 'x', final_note: note({ earlier: 'pages', earlier_pages: '2-3' }) }, lang: 'ja', want: { text: '『b.pdf』の解析、取り込み、タイムライン抽出が完了しました。（取り込み済み文献の 2-3 ページを読み直しました。ほかのページはそのままです）', detail: null } },
      // Without fields (an older row): the core's line as it came.
      { extra: { status: 'completed', file_name: 'm.pdf', message: done }, lang: 'en', want: { text: done, detail: null } },
    ];
    for (const c of cases) expect(itemNote(item(c.extra), makeTr(c.lang)), JSON.stringify(c)).toEqual(c.want);
  });

  it('a file of a type that is not imported says so and lists what is, in each language', () => {
    const failed: Partial<QueueItem> = { status: 'failed', failure_code: 'UNSUPPORTED_FILE_TYPE', message: '《a.ods》未导入: 不支持导入.ods 文件' };
    const zh = itemNote(item(failed), makeTr('zh'));
    const en = itemNote(item(failed), makeTr('en'));
    const ja = itemNote(item(failed), makeTr('ja'));
    expect(zh.text.startsWith('不支持导入此类文件。可导入的类型：pdf, png')).toBe(true);
    expect(en.text.startsWith('Files of this type are not imported. Importable types: pdf, png')).toBe(true);
    expect(ja.text.startsWith('この種類のファイルは取り込めません。')).toBe(true);
    for (const n of [zh, en, ja]) {
      expect(n.text).toContain('m4v');
      expect(n.text).not.toContain('ods');
      expect(n.text).not.toContain('damaged');
      expect(n.detail).toBeNull();
    }
  });

  it('a batch with failures names how many and never reads as a success', () => {
    const en = makeTr('en');
    const cases = [
      { outcome: null, note: null, tone: 'ok' },
      { outcome: { kind: 'ok' as const, failed: 0, cancelled: 0, attention: 0, total: 3 }, note: null, tone: 'ok' },
      { outcome: { kind: 'partial' as const, failed: 1, cancelled: 0, attention: 0, total: 3 }, note: '1 of 3 failed', tone: 'warn' },
      { outcome: { kind: 'failed' as const, failed: 3, cancelled: 0, attention: 0, total: 3 }, note: '3 of 3 failed', tone: 'error' },
      { outcome: { kind: 'cancelled' as const, failed: 0, cancelled: 0, attention: 0, total: 3 }, note: null, tone: 'neutral' },
      { outcome: { kind: 'cancelled' as const, failed: 1, cancelled: 0, attention: 0, total: 3 }, note: '1 of 3 failed', tone: 'warn' },
      // Cancelled items are named apart from failed ones.
      { outcome: { kind: 'cancelled' as const, failed: 0, cancelled: 2, attention: 0, total: 3 }, note: '2 cancelled', tone: 'neutral' },
      { outcome: { kind: 'cancelled' as const, failed: 1, cancelled: 2, attention: 0, total: 3 }, note: '1 of 3 failed · 2 cancelled', tone: 'warn' },
      { outcome: { kind: 'attention' as const, failed: 0, cancelled: 0, attention: 1, total: 3 }, note: '1 need attention (content not extracted)', tone: 'warn' },
      { outcome: { kind: 'partial' as const, failed: 1, cancelled: 0, attention: 2, total: 3 }, note: '1 of 3 failed · 2 need attention (content not extracted)', tone: 'warn' },
      { outcome: { kind: 'ok' as const, failed: 0, cancelled: 0, attention: 0, total: 3, review: 2 }, note: null, tone: 'warn' },
      { outcome: { kind: 'partial' as const, failed: 1, cancelled: 0, attention: 0, total: 3, review: 1 }, note: '1 of 3 failed', tone: 'warn' },
    ];
    for (const c of cases) {
      expect(outcomeNote(c.outcome, en)).toBe(c.note);
      expect(outcomeTone(c.outcome)).toBe(c.tone);
    }
    expect(outcomeNote({ kind: 'partial', failed: 2, cancelled: 0, attention: 0, total: 5 }, makeTr('zh'))).toBe('2 份失败（共 5 份）');
    expect(outcomeNote({ kind: 'cancelled', failed: 2, cancelled: 3, attention: 0, total: 5 }, makeTr('zh'))).toBe('2 份失败（共 5 份） · 3 份已取消');
    expect(outcomeNote({ kind: 'cancelled', failed: 0, cancelled: 3, attention: 0, total: 5 }, makeTr('ja'))).toBe('3 件中止');
  });

  it('files stored with pages to check are named under the banner', () => {
    const ok = { kind: 'ok' as const, failed: 0, cancelled: 0, attention: 0, total: 3 };
    expect(reviewNote(null, makeTr('en'))).toBeNull();
    expect(reviewNote(ok, makeTr('en'))).toBeNull();
    expect(reviewNote({ ...ok, review: 1 }, makeTr('en'))).toBe("1 file has pages to review (each file's quality check says why); they are on the verification list");
    expect(reviewNote({ ...ok, review: 2 }, makeTr('zh'))).toBe('2 份文献含需复核的页面（原因见各文件的质检结果），已加入待核清单');
    expect(reviewNote({ ...ok, review: 2 }, makeTr('ja'))).toBe('2 件の文献に要確認ページがあります（理由は各ファイルの品質チェックを参照）。確認待ちリストに追加しました');
  });
});

describe('qualityLine', () => {
  it('says what was lost, left without its image, repaired or read by OCR, and "all pages passed" only when that is true', () => {
    const q = (status: string, repaired_pages: number, ocr_pages: number) => ({ status, repaired_pages, ocr_pages });
    const cases = [
      { q: undefined, want: null },
      { q: q('done', 0, 0), want: { zh: '质检完成：全部页面已通过', en: 'Quality check: all pages passed', ja: '品質チェック完了：全ページ合格' }, review: false },
      {
        q: q('done', 2, 1),
        want: {
          zh: '质检完成：2 页文字层已修复，1 页经 OCR 识别，请复核',
          en: 'Quality check: text layer repaired on 2 pages, 1 page read by OCR; please review',
          ja: '品質チェック完了：2 ページのテキスト層を修復、1 ページを OCR で認識。確認してください',
        },
        review: true,
      },
      {
        q: q('partial', 0, 3),
        want: {
          zh: '质检完成：部分页面未通过，3 页经 OCR 识别，请复核',
          en: 'Quality check: some pages failed, 3 pages read by OCR; please review',
          ja: '品質チェック完了：一部のページが不合格、3 ページを OCR で認識。確認してください',
        },
        review: true,
      },
      { q: q('partial', 0, 0), want: { zh: '质检完成：部分页面未通过，请复核', en: 'Quality check: some pages failed; please review', ja: '品質チェック完了：一部のページが不合格。確認してください' }, review: true },
      // A page that lost its content or its image never passes.
      {
        q: { ...q('done', 0, 1), unextracted_pages: 1, imageless_pages: 2 },
        want: {
          zh: '质检完成：1 页内容未能提取，2 页缺少页面图像，1 页经 OCR 识别，请复核',
          en: 'Quality check: content not extracted on 1 page, no page image on 2 pages, 1 page read by OCR; please review',
          ja: '品質チェック完了：1 ページの内容を抽出できず、2 ページのページ画像なし、1 ページを OCR で認識。確認してください',
        },
        review: true,
      },
      { q: { ...q('done', 0, 0), imageless_pages: 1 }, want: { zh: '质检完成：1 页缺少页面图像，请复核', en: 'Quality check: no page image on 1 page; please review', ja: '品質チェック完了：1 ページのページ画像なし。確認してください' }, review: true },
      { q: { ...q('done', 0, 0), unextracted_pages: 0, imageless_pages: 0 }, want: { zh: '质检完成：全部页面已通过', en: 'Quality check: all pages passed', ja: '品質チェック完了：全ページ合格' }, review: false },
      // A text decoded by a doubtful choice of encoding never passes either.
      {
        q: { ...q('done', 0, 0), doubtful_pages: 3 },
        want: {
          zh: '质检完成：3 页文字编码存疑，请复核',
          en: 'Quality check: text encoding doubtful on 3 pages; please review',
          ja: '品質チェック完了：3 ページの文字コード判定が疑わしい。確認してください',
        },
        review: true,
      },
      { q: { ...q('done', 0, 0), doubtful_pages: 0 }, want: { zh: '质检完成：全部页面已通过', en: 'Quality check: all pages passed', ja: '品質チェック完了：全ページ合格' }, review: false },
      // Parts of the file that were not stored (a Word comment, cells past a sheet's grid) never pass.
      {
        q: { ...q('done', 0, 0), left_out: [{ part: 'comments', count: 1 }, { part: 'cells', count: 1 }] },
        want: {
          zh: '质检完成：1 条批注、1 个超出可存入范围的单元格未能存入，请复核',
          en: 'Quality check: 1 comment, 1 cell beyond the range a sheet stores not stored; please review',
          ja: '品質チェック完了：コメント 1 件、保存範囲外のセル 1 個を保存できず。確認してください',
        },
        review: true,
      },
    ];
    for (const c of cases) {
      for (const lang of ['zh', 'en', 'ja'] as const) {
        const got = qualityLine(c.q, makeTr(lang));
        if (c.want === null) {
          expect(got).toBeNull();
          continue;
        }
        expect(got).toEqual({ text: c.want[lang], review: c.review });
      }
    }
  });

  it('never says "all pages passed" of pages whose text does not read, of machine transcripts or of parts not stored, and says what was not read and why', () => {
    const base = { status: 'done', repaired_pages: 0, ocr_pages: 0 };
    const cases = [
      {
        q: { ...base, unreadable_pages: 12, unread: [{ cause: 'text_unmapped_letters', pages: 12, layer: true, model: 'rus' }] },
        want: {
          zh: '质检完成：12 页文字无法读取，请复核',
          en: 'Quality check: text unreadable on 12 pages; please review',
          ja: '品質チェック完了：12 ページのテキストを読み取れず。確認してください',
        },
        detail: {
          zh: '12 页文字层无法读取：字体未映射为文字（存为拉丁字母乱码）；本机未安装俄文的 OCR 语言包（tesseract-ocr-rus），未能改由 OCR 识别',
          en: 'Text layer unreadable on 12 pages: its font is not mapped to text (it reads as Latin-1 gibberish); no OCR model for Russian is installed (tesseract-ocr-rus), so OCR could not read it instead',
          ja: '12 ページのテキスト層を読み取れません：フォントが文字に対応付けられていません（ラテン文字の文字化けになります）。ロシア語の OCR 言語データ（tesseract-ocr-rus）がインストールされていないため、OCR で読み直せませんでした',
        },
      },
      {
        q: { ...base, unreadable_pages: 1, unread: [{ cause: 'text_wrong_script', pages: 1, layer: false, model: 'kor' }] },
        want: {
          zh: '质检完成：1 页文字无法读取，请复核',
          en: 'Quality check: text unreadable on 1 page; please review',
          ja: '品質チェック完了：1 ページのテキストを読み取れず。確認してください',
        },
        detail: {
          zh: '1 页文字无法读取：识别出的字母不是此页所用的文字；本机未安装韩文的 OCR 语言包（tesseract-ocr-kor），未能改由 OCR 识别',
          en: 'Text unreadable on 1 page: the letters read are not those of the script of the page; no OCR model for Korean is installed (tesseract-ocr-kor), so OCR could not read it instead',
          ja: '1 ページのテキストを読み取れません：読み取った文字がページの文字体系と異なります。韓国語の OCR 言語データ（tesseract-ocr-kor）がインストールされていないため、OCR で読み直せませんでした',
        },
      },
      {
        q: { ...base, ocr_pages: 1, ocr_layer_pages: 1 },
        want: {
          zh: '质检完成：1 页经 OCR 识别，1 页文字来自扫描件自带的 OCR 文字层，请复核',
          en: "Quality check: 1 page read by OCR, the text of 1 page is the scan's own OCR layer; please review",
          ja: '品質チェック完了：1 ページを OCR で認識、1 ページのテキストはスキャンに付属の OCR テキスト層。確認してください',
        },
      },
      {
        q: { ...base, transcript_pages: 1 },
        want: { zh: '质检完成：1 页为机器转写，请复核', en: 'Quality check: 1 page transcribed by machine; please review', ja: '品質チェック完了：1 ページは機械による文字起こし。確認してください' },
      },
      {
        q: { ...base, left_out: [{ part: 'annotations', count: 2 }] },
        want: { zh: '质检完成：2 条批注未能存入，请复核', en: 'Quality check: 2 annotations not stored; please review', ja: '品質チェック完了：注釈 2 件を保存できず。確認してください' },
      },
    ];
    for (const c of cases) {
      for (const lang of ['zh', 'en', 'ja'] as const) {
        const got = qualityLine(c.q, makeTr(lang));
        expect(got?.text).toBe(c.want[lang]);
        expect(got?.review).toBe(true);
        expect(got?.detail).toEqual(c.detail ? [c.detail[lang]] : undefined);
      }
    }
  });

  it('never says "all pages passed" of a file stored without its content (an audio file that was not transcribed)', () => {
    const clean = { status: 'done', repaired_pages: 0, ocr_pages: 0 };
    for (const lang of ['zh', 'en', 'ja'] as const) {
      expect(qualityLine(clean, makeTr(lang), false)).toBeNull();
      expect(qualityLine({ ...clean, ocr_pages: 2 }, makeTr(lang), false)?.review).toBe(true);
    }
  });
});

describe('an undecodable text file', () => {
  it('is refused in the decoders\' words, which the interface says in its own language', () => {
    const table = JSON.parse(readFileSync(path.resolve(import.meta.dirname, '../../../../tests/data/text_encodings/cases.json'), 'utf8')) as { refused: string };
    expect(UNDECODABLE_TEXT).toBe(table.refused);
    const failed = item({ status: 'failed', failure_code: 'FILE_UNREADABLE', message: `解析失败 (FILE_UNREADABLE): ${table.refused}` });
    expect(itemNote(failed, makeTr('zh'))).toEqual({ text: table.refused, detail: null });
    expect(itemNote(failed, makeTr('en')).text).toMatch(/^The text encoding of this file is not recognised/);
    expect(itemNote(failed, makeTr('ja')).text).toMatch(/^このテキストファイルの文字コードを判別できません/);
  });
});

describe('the end of a batch and the rows the core writes', () => {
  const counts: ImportBatchSummary = { succeeded: 7, total: 8, needs_attention: 1, failed: 0, cancelled: 0, moderation_pages: 0, halt_code: null, halt_reason: null };
  const line = (over: Partial<ImportBatchSummary> = {}, stopped = false) => ({ stopped, alert: false, message: 'core line', counts: { ...counts, ...over } });

  it('words the summary from the counts in English and Japanese, and shows the core line in Chinese', () => {
    const cases: { summary: ReturnType<typeof line>; lang: 'zh' | 'en' | 'ja'; want: string }[] = [
      { summary: line(), lang: 'zh', want: 'shown' },
      { summary: line(), lang: 'en', want: 'Import finished: 7 of 8 succeeded, 1 need attention (content not extracted), 0 failed.' },
      { summary: line(), lang: 'ja', want: '取り込みが完了しました：成功 7 / 8 件、要対応 1 件（内容を抽出できず）、失敗 0 件。' },
      { summary: line({ succeeded: 1, needs_attention: 0, cancelled: 3, total: 4 }, true), lang: 'en', want: 'Import stopped: 1 succeeded, 0 failed, 3 cancelled.' },
      // The pause's reason is worded by its kind: the core's Chinese hint only in Chinese.
      { summary: line({ succeeded: 1, total: 5, halt_code: 'QUOTA_EXHAUSTED', halt_reason: '额度已耗尽' }), lang: 'en', want: 'Import paused for the problem below (1 of 5 done this round).\nThe model service’s quota is used up. The pages done so far are kept; top up or change the key, then continue the import' },
      { summary: line({ succeeded: 1, total: 5, halt_code: 'AUTH_OR_MODEL_ERROR', halt_reason: 'Key 无效' }), lang: 'ja', want: '下記の問題のため取り込みを一時停止しました（今回 5 件中 1 件完了）。\nAPI キーが無効か、選択したモデルが画像を読み取れません。設定でキーとモデルを確認してください' },
      { summary: line({ succeeded: 1, total: 5, halt_code: 'SOMETHING_NEW', halt_reason: 'reason' }), lang: 'en', want: 'Import paused for the problem below (1 of 5 done this round).\nreason' },
    ];
    for (const c of cases) expect(batchSummaryText(c.summary, 'shown', makeTr(c.lang))).toBe(c.want);
    expect(batchSummaryText(null, 'shown', makeTr('en'))).toBe('shown');
    const filed = { ...line(), filing: { moved: 2, exported: 1, bundles: 0 } };
    expect(batchSummaryText(filed, 'shown', makeTr('en'))).toContain('Filed: 2 moved into place, 1 transcripts completed');
    expect(batchSummaryText(filed, 'shown', makeTr('zh'), [])).toContain('增量归位完成：自动移动归位 2 份，补齐转录 1 份');
  });

  it('under the rows counts the rows as they stand: a retry of 3 of 10 reads as the progress line beside it does', () => {
    // Seven done before; the retry of the three failed ones stored none of them.
    const rows = [...Array(7).fill({ status: 'completed' }), ...Array(3).fill({ status: 'failed' })];
    const retry = line({ succeeded: 0, total: 3, failed: 3, needs_attention: 0 });
    const cases: [Lang, string][] = [
      ['zh', '批量任务结束：成功 7 / 10 份，失败 3 份。'],
      ['en', 'Import finished: 7 of 10 succeeded, 3 failed.'],
      ['ja', '取り込みが完了しました：成功 7 / 10 件、失敗 3 件。'],
    ];
    for (const [lang, want] of cases) expect(batchSummaryText(retry, 'shown', makeTr(lang), rows)).toBe(want);
    expect(rowCounts(rows)).toEqual({ succeeded: 7, total: 10, needs_attention: 0, failed: 3, cancelled: 0 });
    // A paused retry says what is done of all rows, not "this round".
    const paused = line({ succeeded: 0, total: 3, halt_code: 'QUOTA_EXHAUSTED', halt_reason: '额度已耗尽' });
    expect(batchSummaryText(paused, 'shown', makeTr('zh'), rows)).toBe('额度已耗尽（已完成 7/10 份）');
  });

  it('words a cancelled row and a row the paused run did not reach, in Chinese as the core wrote them', () => {
    const cancelled = { status: 'cancelled', message: '已跳过《a.pdf》（任务已取消）' } as const;
    expect(itemNote(cancelled, makeTr('en')).text).toBe('Cancelled');
    expect(itemNote(cancelled, makeTr('zh')).text).toBe('已跳过《a.pdf》（任务已取消）');
    const waiting = { status: 'failed', failure_code: BATCH_HALTED, message: '已暂停等待处理（额度已耗尽）' } as const;
    expect(itemNote(waiting, makeTr('ja')).text).not.toMatch(/暂停|额度/);
  });
});

describe('the queue\'s own notes on a row', () => {
  it('are worded from their kind and value in each language', () => {
    const kinds: NoteKind[] = ['cloud', 'fromZip', 'pending', 'incZip', 'incSubfolder', 'incUnsorted', 'incOther', 'preloadResume', 'preloadFresh', 'queued'];
    for (const kind of kinds) {
      const [zh, en, ja] = noteWords({ kind, value: 'thesis.zip' });
      expect(/[\u4e00-\u9fff]/.test(en.replace('thesis.zip', '')), `${kind}: ${en}`).toBe(false);
      expect(ja, kind).not.toBe(zh);
      const row = { status: 'pending', message: zh, note: { kind, value: 'thesis.zip' } } as const;
      expect(itemNote(row, makeTr('en')).text).toBe(en);
      expect(itemNote(row, makeTr('zh')).text).toBe(zh);
    }
    expect(noteWords({ kind: 'incSubfolder', value: 'ch1' })[1]).toBe('Folder pinned: ch1');
    expect(noteWords({ kind: 'incUnsorted' })[1]).toBe('To be filed');
  });
});

type KindSample = { kind: string; fields: Record<string, string>; zh: string };
// A row's failures; a batch's own refusal (taken up elsewhere) is worded by the queue.
const importKinds = (
  JSON.parse(readFileSync(path.resolve(import.meta.dirname, '../../../../tests/data/error_kinds.json'), 'utf8')).kinds as KindSample[]
).filter((k) => k.kind.startsWith('import.') && k.kind !== 'import.continued_elsewhere');

describe('a failed row worded by the kind of its failure', () => {
  it('words every import kind of the shared table in zh, en and ja, the engine line only as the detail', () => {
    expect(importKinds.map((k) => k.kind).sort()).toEqual([...IMPORT_FAILURE_KINDS].sort());
    const han = /[\u4e00-\u9fff]/;
    const kana = /[\u3040-\u30ff]/;
    for (const k of importKinds) {
      // The core's text is what older readers show; the row words the kind instead.
      const failed = item({ status: 'failed', message: k.zh, failure_code: 'X', failure: { kind: k.kind, fields: k.fields } });
      const want =
        (k.fields.detail ?? '') || (k.kind === 'import.engine_failed' ? k.fields.code : '') || (k.kind === 'import.file_gone' ? k.fields.path : '') || null;
      for (const lang of ['zh', 'en', 'ja'] as const) {
        const note = itemNote(failed, makeTr(lang));
        // In Chinese an engine line the words already say is not said again.
        const said = lang === 'zh' && want !== null && note.text.includes(want);
        expect(note.detail, `${k.kind} ${lang}`).toBe(said ? null : want);
        // The quota, the key and the network: in Chinese the core's text, which says how to go on.
        if (lang === 'zh' && ['import.quota_exhausted', 'import.network', 'import.auth_or_model'].includes(k.kind)) expect(note.text, k.kind).toBe(k.zh);
        else expect(note.text, `${k.kind} ${lang}`).not.toBe(k.zh);
        if (want && !said) expect(note.text, `${k.kind} ${lang}`).not.toContain(want);
        expect(note.text, k.kind).not.toMatch(/[A-Z]{3,}_[A-Z_]+/);
        if (lang === 'en') expect(han.test(note.text), `${k.kind}: ${note.text}`).toBe(false);
        if (lang === 'ja') expect(kana.test(note.text), `${k.kind}: ${note.text}`).toBe(true);
        if (lang === 'zh') expect(han.test(note.text), `${k.kind}: ${note.text}`).toBe(true);
      }
    }
  });

  it('says an encrypted PDF needs its password removed, the tool line as the detail', () => {
    const failed = item({ status: 'failed', failure_code: 'PDF_ENCRYPTED', message: '解析失败 (PDF_ENCRYPTED): pdfinfo: Command Line Error: Incorrect password', failure: { kind: 'import.pdf_encrypted', fields: { detail: 'pdfinfo: Command Line Error: Incorrect password' } } });
    expect(itemNote(failed, makeTr('en'))).toEqual({ text: 'This PDF is protected by a password and cannot be read. Remove the password, then import it again', detail: 'pdfinfo: Command Line Error: Incorrect password' });
    expect(itemNote(failed, makeTr('ja')).text).toBe('この PDF はパスワードで保護されているため読み取れません。パスワードを解除してから取り込んでください');
  });

  it('words a halt by quota, network or key in every language rather than the core\'s Chinese line', () => {
    for (const kind of ['import.quota_exhausted', 'import.network', 'import.auth_or_model']) {
      const failed = item({ status: 'failed', failure_code: 'QUOTA_EXHAUSTED', message: '算力额度已耗尽（…）', failure: { kind, fields: { detail: '' } } });
      const en = itemNote(failed, makeTr('en'));
      expect(en.detail, kind).toBeNull();
      expect(en.text, kind).toMatch(/^[\x20-\x7e’]+$/);
    }
  });

  it('falls back to the code for a row reported without a kind', () => {
    const failed = item({ status: 'failed', failure_code: 'PDF_ENCRYPTED', message: '解析失败 (PDF_ENCRYPTED): pdfinfo: Incorrect password' });
    expect(itemNote(failed, makeTr('ja'))).toEqual({ text: 'この PDF はパスワードで保護されているため読み取れません。パスワードを解除してから取り込んでください', detail: 'pdfinfo: Incorrect password' });
  });
});

describe('the live analysis log', () => {
  const raw = '解析失败 (PDF_ENCRYPTED): pdfinfo: Command Line Error: Incorrect password';
  const failed = {
    line: `[failed] (locked.pdf) ${raw}`,
    failure: { kind: 'import.pdf_encrypted', fields: { detail: 'pdfinfo: Command Line Error: Incorrect password' } },
  };

  it.each([
    ['en', 'Details: '],
    ['ja', '詳細：'],
    ['zh', '详情：'],
  ] as const)('words a failure of a kind in %s, the core\'s line on the detail line under it', (lang, label) => {
    const tr = makeTr(lang);
    const [first, detail, ...rest] = logLineText(failed, tr).split('\n');
    expect(first).toBe(`[failed] (locked.pdf) ${itemNote({ message: raw, status: 'failed', failure: failed.failure }, tr).text}`);
    expect(first).not.toContain('PDF_ENCRYPTED');
    expect(detail).toBe(`  ${label}${raw}`);
    expect(rest).toEqual([]);
    if (lang === 'en') expect(first).not.toMatch(/[\u4e00-\u9fff]/);
  });

  const step = (event: string, message: string, page: number | null = null, total: number | null = null) => ({
    line: `[starting] (a.pdf) ${message}`,
    step: { head: '[starting] (a.pdf)', event, file: 'a.pdf', page, total, message },
  });
  it.each([
    ['init', '准备解析《a.pdf》…', null, null, 'Preparing to read "a.pdf"…', '「a.pdf」の解析を準備しています…'],
    ['page_started', '正在解析第 2 / 5 页…', 2, 5, 'Reading page 2 of 5…', '2 / 5 ページを解析しています…'],
    ['ingest_start', '正在写入本地文献库与检索索引…', 5, 5, 'Writing to the local database and its search index…', 'ローカルデータベースと検索索引に書き込んでいます…'],
  ] as const)('words the progress event %s in English and Japanese and keeps the core\'s Chinese', (event, zh, page, total, en, ja) => {
    const entry = step(event, zh, page, total);
    expect(logLineText(entry, makeTr('en'))).toBe(`[starting] (a.pdf) ${en}`);
    expect(logLineText(entry, makeTr('ja'))).toBe(`[starting] (a.pdf) ${ja}`);
    expect(logLineText(entry, makeTr('zh'))).toBe(entry.line);
  });

  it('words the batch\'s last line from its counts', () => {
    const message = '批量任务结束：成功 0 / 1 份，失败 1 份。';
    const entry = {
      line: `[batch_completed] ${message}`,
      step: { head: '[batch_completed]', event: '', file: '', page: null, total: null, message, summary: { stopped: false, alert: false, message, counts: { succeeded: 0, total: 1, needs_attention: 0, failed: 1, cancelled: 0, moderation_pages: 0, halt_code: null, halt_reason: null } } },
    };
    expect(logLineText(entry, makeTr('en'))).toBe('[batch_completed] Import finished: 0 of 1 succeeded, 1 failed.');
    expect(logLineText(entry, makeTr('zh'))).toBe(entry.line);
  });

  it('keeps the line of a progress event it cannot word from its fields', () => {
    expect(logLineText(step('page_started', '正在解析第 2 / ? 页…', 2, null), makeTr('en'))).toBe('[starting] (a.pdf) 正在解析第 2 / ? 页…');
    expect(logLineText(step('page_done', '第 2 / 5 页完成 · 本机截图OCR保底', 2, 5), makeTr('en'))).toBe('[starting] (a.pdf) 第 2 / 5 页完成 · 本机截图OCR保底');
  });

  it.each([
    ['zh', '[转录] (a.pdf) 第 2/5 页', '[批次完成] 批量任务结束', '[odd_stage] (a.pdf) x'],
    ['en', '[transcribing] (a.pdf) 第 2/5 页', '[batch completed] Import finished: 0 of 1 succeeded, 1 failed.', '[odd_stage] (a.pdf) x'],
    ['ja', '[文字起こし] (a.pdf) 第 2/5 页', '[一括完了] 取り込みが完了しました：成功 0 / 1 件、失敗 1 件。', '[odd_stage] (a.pdf) x'],
  ] as const)('shows each line with its stage in %s words, a stage it has no words for as it came', (lang, line, last, odd) => {
    const tr = makeTr(lang);
    expect(logLineShown({ line: '[transcribing] (a.pdf) 第 2/5 页' }, tr)).toBe(line);
    const message = '批量任务结束';
    const summary = { stopped: false, alert: false, message, counts: { succeeded: 0, total: 1, needs_attention: 0, failed: 1, cancelled: 0, moderation_pages: 0, halt_code: null, halt_reason: null } };
    expect(logLineShown({ line: `[batch_completed] ${message}`, step: { head: '[batch_completed]', event: '', file: '', page: null, total: null, message, summary } }, tr)).toBe(last);
    expect(logLineShown({ line: '[odd_stage] (a.pdf) x' }, tr)).toBe(odd);
    // Only the head is worded: a stage named later in the line stays.
    expect(logLineShown({ line: '[failed] (b.pdf) [failed] x' }, tr)).toBe(`[${tr(...LOG_STAGE_WORDS.failed)}] (b.pdf) [failed] x`);
  });

  it('has words in every language for every stage the core and the queue name', () => {
    for (const [stage, words] of Object.entries(LOG_STAGE_WORDS)) {
      expect(words.every((w) => w.trim() !== '' && !w.includes('_')), stage).toBe(true);
    }
    for (const stage of ['starting', 'transcribing', 'ingesting', 'extracting', 'completed', 'needs_attention', 'failed', 'cancelled', 'error_alert', 'batch_completed', 'batch_cancelled']) {
      expect(LOG_STAGE_WORDS[stage], stage).toBeDefined();
    }
  });

  it('keeps progress lines and failures without a kind as they came', () => {
    expect(logLineText({ line: '[transcribing] (a.pdf) 第 2/5 页' }, makeTr('en'))).toBe('[transcribing] (a.pdf) 第 2/5 页');
    expect(logLineText({ line: '[failed] (b.pdf) 解析失败: x', failure: { kind: 'import.unknown_kind', fields: {} } }, makeTr('en'))).toBe('[failed] (b.pdf) 解析失败: x');
  });
});

type LineSample = { kind: string; fields: Record<string, string>; zh: string };
const logTable = JSON.parse(readFileSync(path.resolve(import.meta.dirname, '../../../../tests/data/import_log_lines.json'), 'utf8')) as {
  lines: LineSample[];
  unread_causes: string[];
};

describe('the log lines the core words from facts', () => {
  const han = /[\u4e00-\u9fff]/;
  const kana = /[\u3040-\u30ff]/;
  // The engine's own words of a line: on its detail line only.
  const own = (f: Record<string, string>) => [f.reason, f.detail].filter((t): t is string => t !== undefined && t !== '');
  const entry = (s: LineSample, stage = 'transcribing') => {
    const head = `[${stage}] (论文.pdf)`;
    return { line: `${head} ${s.zh}`, step: { head, event: 'x', file: '论文.pdf', page: null, total: null, message: s.zh, stage, words: { kind: s.kind, fields: s.fields } } };
  };

  it.each(logTable.lines.map((s) => [s.kind, s] as const))('words %s in English and Japanese from its fields', (_kind, s) => {
    const e = entry(s);
    for (const lang of ['en', 'ja'] as const) {
      const [first, detail, ...rest] = logLineText(e, makeTr(lang)).split('\n');
      expect(rest).toEqual([]);
      expect(first.startsWith(e.step.head), first).toBe(true);
      // No Chinese but the file's and the fields' own names; no engine code or its words in the head.
      let words = first.slice(e.step.head.length);
      for (const value of [s.fields.name ?? '']) if (value) words = words.split(value).join('');
      if (lang === 'en') expect(han.test(words), `${s.kind} ${lang}: ${first}`).toBe(false);
      if (lang === 'ja') expect(kana.test(words), `${s.kind}: ${first}`).toBe(true);
      for (const t of own(s.fields)) expect(first, s.kind).not.toContain(t);
      expect(words).not.toMatch(/[A-Z]{3,}_[A-Z_]+/);
      for (const key of ['page', 'total', 'pages', 'chars', 'seconds']) if (s.fields[key]) expect(words, `${s.kind} ${key}`).toContain(s.fields[key]);
      // The engine's words that the line's words do not say stand on the detail line.
      const raw = own(s.fields);
      if (raw.length > 0 && detail !== undefined) expect(detail).toBe(`  ${lang === 'en' ? 'Details: ' : '詳細：'}${raw[0]}`);
      if (['import_log.page_retry', 'import_log.content_unavailable', 'import_log.engine_error'].includes(s.kind)) expect(detail, s.kind).toBeDefined();
    }
    // In Chinese the core's line, except an engine's error, whose head is worded by its kind.
    if (s.kind !== 'import_log.engine_error') expect(logLineText(e, makeTr('zh'))).toBe(e.line);
  });

  it('words an engine error by the kind of its category in every language, its message on the detail line', () => {
    const s = logTable.lines.find((l) => l.kind === 'import_log.engine_error')!;
    const tr = makeTr('zh');
    const [first, detail] = logLineText(entry(s), tr).split('\n');
    expect(first).toBe(`[transcribing] (论文.pdf) ${importFailureNote('import.pdf_encrypted', {}, tr)!.text}`);
    expect(detail).toBe(`  详情：${s.fields.detail}`);
    // A category without words of its own reads as a failed read, the code on the detail line.
    const odd = { ...s, fields: { code: 'E1', failure: 'import.engine_failed', detail: '' } };
    expect(logLineText(entry(odd), makeTr('en')).split('\n')).toEqual(['[transcribing] (论文.pdf) Reading this file failed; it was not imported', '  Details: E1']);
  });

  it('words every cause an engine gives a page it could not read', () => {
    expect(Object.keys(UNREAD_CAUSES).sort()).toEqual([...logTable.unread_causes].sort());
    const s = logTable.lines.find((l) => l.kind === 'import_log.content_unavailable')!;
    for (const cause of logTable.unread_causes) {
      const line = logLineText(entry({ ...s, fields: { ...s.fields, cause } }), makeTr('en'));
      expect(line).toContain(UNREAD_CAUSES[cause].en);
    }
  });

  it('words the check, the stored item and the network alert from the fields they carry', () => {
    const base = { head: '[transcribing] (a.mp3)', file: 'a.mp3', page: null, total: null };
    const quality = { status: 'done', repaired_pages: 0, ocr_pages: 1, unextracted_pages: 1, imageless_pages: 0, doubtful_pages: 0 };
    const checked = { line: 'x', step: { ...base, event: 'qa_completed', stage: 'transcribing', message: '质检完成：1 页内容未能提取，1 页经 OCR 识别，请复核', quality } };
    expect(logLineText(checked, makeTr('en'))).toBe(`[transcribing] (a.mp3) ${qualityLine(quality, makeTr('en'))!.text}`);
    expect(logLineText(checked, makeTr('en'))).toContain('content not extracted on 1 page');
    const note = { kind: 'unread', earlier: '', pages: 0, files: 0, reason: '未配置语音转写服务', setup: '请配置语音转写服务后重新导入。', cause: 'speech_service_missing' };
    const stored = { line: 'x', step: { ...base, head: '[needs_attention] (a.mp3)', event: 'item_needs_attention', stage: 'needs_attention', message: '《a.mp3》已入库，但内容未能提取（未配置语音转写服务）。', note } };
    const [first, detail] = logLineText(stored, makeTr('en')).split('\n');
    expect(first).toBe('[needs_attention] (a.mp3) “a.mp3” is stored, but its content could not be extracted. Set up what it needs (see the detail) and import it again.');
    expect(detail).toBe(`  Details: ${UNREAD_CAUSES.speech_service_missing.en}`);
    expect(logLineText(stored, makeTr('zh'))).toBe(`[needs_attention] (a.mp3) ${stored.step.message}`);
    const alert = { line: '[error_alert] 网络连接中断…', step: { ...base, head: '[error_alert]', file: '', event: 'NETWORK_ERROR', stage: 'error_alert', message: '网络连接中断…' } };
    expect(logLineText(alert, makeTr('ja'))).toBe(`[error_alert] ${haltWords('import.network', '', makeTr('ja'))}`);
  });
});
