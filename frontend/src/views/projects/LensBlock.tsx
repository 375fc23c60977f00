import { citationStyleRecords, lensRecord, lensRecords, normalizeCitationStyle, type CitationStyleId, type LensId } from '../../core/lenses';
import { useLang } from '../../hooks/useLang';
import { FieldLabel, inputCls } from './ProjectModal';

interface LensBlockProps {
  lens: LensId;
  style: CitationStyleId;
  question: string;
  onLens: (lens: LensId) => void;
  onStyle: (style: CitationStyleId) => void;
  onQuestion: (question: string) => void;
}

// The discipline lens, citation style and research question, shared by both project dialogs.
export function LensBlock({ lens, style, question, onLens, onStyle, onQuestion }: LensBlockProps) {
  const { tr, lang } = useLang();
  const chosen = lensRecord(lens, lang);
  return (
    <div className="space-y-3 rounded-xl border border-slate-200 bg-slate-50/60 p-3.5" data-testid="lens-block">
      <div>
        <FieldLabel>
          {tr(
            '学科透镜（默认通用，入库文献后可自动识别，也可随时切换）',
            'Discipline lens (General by default; auto-detected after import, switch anytime)',
            '分野レンズ（既定は汎用。取込後に自動判定、いつでも切替可）',
          )}
        </FieldLabel>
        <div className="flex flex-wrap gap-1.5">
          {lensRecords(lang).map((record) => {
            const active = record.id === lens;
            return (
              <button
                key={record.id}
                type="button"
                aria-pressed={active}
                data-lens={record.id}
                onClick={() => onLens(record.id)}
                className={`rounded-full border px-2.5 py-1 text-xs transition ${
                  active
                    ? 'border-[var(--pm-accent)] bg-[var(--pm-accent)] font-medium text-[var(--pm-accent-fg)] shadow-sm'
                    : 'border-slate-200 bg-white text-slate-600 hover:border-slate-300 hover:text-slate-800'
                }`}
              >
                {record.shortLabel}
              </button>
            );
          })}
        </div>
        <p className="mt-2 text-[11.5px] leading-relaxed text-slate-500">{chosen.description}</p>
      </div>
      <div className="grid grid-cols-1 gap-3">
        <div>
          <FieldLabel htmlFor="pm-citation-style">{tr('默认引注规范', 'Default citation style', '既定の引用形式')}</FieldLabel>
          <select
            id="pm-citation-style"
            value={style}
            onChange={(event) => onStyle(normalizeCitationStyle(event.target.value, lens))}
            className={inputCls}
          >
            {citationStyleRecords(lang).map((record) => (
              <option key={record.id} value={record.id}>
                {record.label}
              </option>
            ))}
          </select>
        </div>
        <div>
          <FieldLabel htmlFor="pm-research-question">
            {tr('核心研究问题 / 研读目标（选填）', 'Core research question / study goal (optional)', '中心となる研究課題・学習目標（任意）')}
          </FieldLabel>
          <input id="pm-research-question" value={question} onChange={(event) => onQuestion(event.target.value)} className={inputCls} />
        </div>
      </div>
    </div>
  );
}
