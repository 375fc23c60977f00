// What the local rules measured of a teach-back when no model judged it: the page's terms the
// explanation covers and the page's relations it keeps, in the page's order; no score, since no
// rule can tell understanding from words. A retelling in another language is not compared.
import type { TeachBackMeasured } from '../../core/studyCommands';
import { languageName, relationStatusLabel } from '../../core/studyRules';
import { useLang } from '../../hooks/useLang';

const STATUS_TONE: Record<string, string> = {
  kept: 'border-emerald-200 bg-emerald-50 text-emerald-800',
  missing: 'border-slate-200 bg-slate-50 text-slate-700',
};
const CHANGED_TONE = 'border-rose-200 bg-rose-50 text-rose-800';

export function TeachBackMeasure({ measured }: { measured: TeachBackMeasured }) {
  const { tr } = useLang();
  if (!measured.comparable) {
    const page = languageName(measured.page_lang, tr);
    const said = languageName(measured.explanation_lang, tr);
    return (
      <p className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900" role="status" data-testid="teachback-not-compared">
        {tr(
          `本页是${page}，您的自述是${said}：本地规则无法比较两种语言的文字，因此没有对照。请用${page}复述，或在计算方案中配置语言模型。`,
          `This page is in ${page} and your explanation in ${said}: local rules cannot compare texts in two languages, so nothing was compared. Retell it in ${page}, or set up a language model in a compute profile.`,
          `この頁は${page}、説明は${said}です。ローカル規則では二つの言語の文章を照合できないため、照合していません。${page}で説明し直すか、プロファイルで言語モデルを設定してください。`,
        )}
      </p>
    );
  }
  return (
    <div className="space-y-2" data-testid="teachback-measure">
      <p className="text-xs text-slate-600">
        {tr(
          '本地规则只对照文字：您的自述讲到了本页哪些术语、保持了本页哪些关系（按原页顺序列出）。规则不评判理解程度，因此不打分。',
          'Local rules compare words only: which of the page’s terms your explanation covers and which of its relations it keeps, in the page’s order. They cannot judge understanding, so there is no score.',
          'ローカル規則は文字だけを照合します：説明が本頁のどの用語に触れ、どの関係を保っているか（原頁の順）。理解度は判定できないため、点数は付けません。',
        )}
      </p>
      <div className="rounded-lg border border-slate-200 px-3 py-2">
        <p className="mb-1 text-xs font-semibold text-slate-800" data-testid="teachback-terms-count">
          {tr(`本页术语：讲到 ${measured.terms_covered} / ${measured.terms_total}`, `Terms of the page covered: ${measured.terms_covered} of ${measured.terms_total}`, `本頁の用語：${measured.terms_total} 件中 ${measured.terms_covered} 件に言及`)}
        </p>
        <ul className="flex flex-wrap gap-1.5" data-testid="teachback-terms">
          {measured.terms.map((t) => (
            <li key={t.term} className={`rounded-full border px-2 py-0.5 text-xs ${t.covered ? STATUS_TONE.kept : STATUS_TONE.missing}`} title={t.covered ? tr('讲到了', 'covered', '言及あり') : tr('没有讲到', 'not covered', '言及なし')}>
              {`${t.covered ? '✓' : '○'} ${t.term}`}
            </li>
          ))}
        </ul>
      </div>
      {measured.relations.length > 0 && (
        <div className="rounded-lg border border-slate-200 px-3 py-2">
          <p className="mb-1 text-xs font-semibold text-slate-800" data-testid="teachback-relations-count">
            {tr(`本页关系：保持一致 ${measured.relations_kept} / ${measured.relations_total}`, `Relations of the page kept: ${measured.relations_kept} of ${measured.relations_total}`, `本頁の関係：${measured.relations_total} 件中 ${measured.relations_kept} 件が一致`)}
          </p>
          <ol className="space-y-1.5" data-testid="teachback-relations">
            {measured.relations.map((r, i) => (
              <li key={i} className={`rounded-md border px-2 py-1 text-xs ${STATUS_TONE[r.status] ?? CHANGED_TONE}`} data-status={r.status}>
                <p>
                  <span className="font-medium">{r.terms.join(' → ')}</span>
                  {' · '}
                  {relationStatusLabel(r.status, tr)}
                </p>
                <p className="mt-0.5 text-slate-700">{`${tr('原页', 'Page', '原頁')}：${r.page_text}`}</p>
                {r.said_text && r.status !== 'kept' && <p className="text-slate-700">{`${tr('您的自述', 'Yours', 'あなたの説明')}：${r.said_text}`}</p>}
              </li>
            ))}
          </ol>
        </div>
      )}
      {(measured.numbers_not_on_page.length > 0 || measured.off_page_words.length > 0) && (
        <div className="rounded-lg border border-slate-200 px-3 py-2 text-xs text-slate-700" data-testid="teachback-off-page">
          {measured.numbers_not_on_page.length > 0 && (
            <p>{`${tr('本页没有的数字', 'Numbers the page does not give', '本頁にない数値')}：${measured.numbers_not_on_page.join('、')}`}</p>
          )}
          {measured.off_page_words.length > 0 && (
            <p>{`${tr('本页没有用到的说法', 'Words of yours the page does not use', '本頁にない表現')}：${measured.off_page_words.join(tr('；', '; ', '；'))}`}</p>
          )}
        </div>
      )}
    </div>
  );
}
