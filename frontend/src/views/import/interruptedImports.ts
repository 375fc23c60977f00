// The words of an interrupted batch and of the refusal to go on with one, in the interface's
// three languages. Plain functions, so that the words are tested without the page.
import { countEn, type Tr } from '../../core/lang';
import { CONTINUED_ELSEWHERE, type InterruptedBatch } from './queueTypes';

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** The local time of seconds since the Unix epoch as "YYYY-MM-DD HH:mm"; '' for no time. */
export function localMinute(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return '';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** One line on an interrupted batch: its project, what was stored, what is left and when it began. */
export function interruptedBatchText(batch: InterruptedBatch, tr: Tr): string {
  const name = batch.case_name?.trim() || batch.case_id;
  const left = Array.isArray(batch.remaining) ? batch.remaining.length : 0;
  const when = localMinute(batch.started_at);
  const at = (zh: string, en: string, ja: string) => (when === '' ? '' : tr(zh, en, ja));
  return tr(
    `上次的导入未完成：课题「${name}」已入库 ${batch.done} / ${batch.total} 份，还有 ${left} 份未导入${at(`（${when} 开始）`, '', `（${when} 開始）`)}。`,
    `An import did not finish: ${batch.done} of ${countEn(batch.total, 'file')} of “${name}” were stored, ${left} ${left === 1 ? 'was' : 'were'} not${at('', ` (started ${when})`, '')}.`,
    `前回の取り込みが完了していません：課題「${name}」は ${batch.total} 件中 ${batch.done} 件を取り込み済み、${left} 件が未完了です${at('', '', `（${when} 開始）`)}。`,
  );
}

/** The interface's words for a refusal it words itself; null for any other (its text is shown). */
export function startRefusalWords(kind: string | null, tr: Tr): string | null {
  if (kind === CONTINUED_ELSEWHERE) {
    return tr(
      '这批中断的导入已在别处继续或已不存在，请刷新后再试',
      'This interrupted import was taken up elsewhere or is gone; reload and try again',
      'この中断した取り込みは別の場所で再開されたか、もうありません。再読み込みしてからやり直してください',
    );
  }
  return null;
}
