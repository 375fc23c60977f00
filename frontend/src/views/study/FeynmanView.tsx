// The Feynman study view: one page of one source explained by intuition, the learner's own
// explanation diagnosed against the page, and the project's flashcards with self-test, spaced
// rating, harvest, deletion and export.
import { countEn } from '../../core/lang';
import { WrittenFile } from '../../components/WrittenFile';
import { BookOpen, Brain, Download, ExternalLink, Layers, Loader2, MessageSquareText, Sparkles, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Markdown } from '../../components/Markdown';
import { emit, EVENT_FOCUS_EVIDENCE } from '../../core/eventBus';
import { errorString } from '../../core/readerCommands';
import {
  deleteFlashcard,
  exportFlashcards,
  feynmanIntuition,
  feynmanTeachBack,
  harvestFlashcards,
  listFlashcards,
  pickSavePath,
  rateFlashcard,
  type FeynmanIntuitionResult,
  type FeynmanTeachBackResult,
  type FlashcardItem,
} from '../../core/studyCommands';
import { cardPageLabel, cardTypeLabel, clampPage, currentCard, filterCards, flashcardRefusalText, pageCountOf, positionAfterRating, workingDocument, type MasteryFilter } from '../../core/studyRules';
import type { DocumentItem } from '../../core/generated/types';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { TeachBackMeasure } from './TeachBackMeasure';
import { shownIntuition } from './feynmanRules';

export interface FeynmanViewProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  documents: DocumentItem[];
  currentDocId: string | null;
  currentPageNo: number;
}

type Tab = 'intuition' | 'teachback' | 'flashcards';

const EXPORTS = [
  { format: 'apkg', label: 'Anki (.apkg)', filter: 'Anki Standard Package (.apkg)' },
  { format: 'tsv', label: 'Anki MathJax (.tsv)', filter: 'Anki MathJax TSV (.tsv)' },
  { format: 'md', label: 'Obsidian (.md)', filter: 'Obsidian Flashcards (.md)' },
] as const;

const accentBtn = 'inline-flex items-center justify-center gap-1.5 rounded-lg bg-indigo-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-indigo-700 disabled:cursor-not-allowed disabled:opacity-50';
const plainBtn = 'inline-flex items-center gap-1.5 rounded-lg border border-slate-300 bg-white px-2.5 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50';

export default function FeynmanView({ caseId, activeCase, documents, currentDocId, currentPageNo }: FeynmanViewProps) {
  const { tr, lang } = useLang();
  const [tab, setTab] = useState<Tab>('intuition');
  const [selectedDoc, setSelectedDoc] = useState<string>(currentDocId ?? documents[0]?.doc_id ?? '');
  const [page, setPage] = useState(currentPageNo > 0 ? currentPageNo : 1);
  const [pageText, setPageText] = useState(String(currentPageNo > 0 ? currentPageNo : 1));
  const [intuition, setIntuition] = useState<FeynmanIntuitionResult | null>(null);
  // The rules' lines in the language shown; a model's answer as it came.
  const shown = intuition ? shownIntuition(intuition, lang) : null;
  const [intuitionBusy, setIntuitionBusy] = useState(false);
  const [explanation, setExplanation] = useState('');
  const [teachBack, setTeachBack] = useState<FeynmanTeachBackResult | null>(null);
  const [teachBusy, setTeachBusy] = useState(false);
  const [cards, setCards] = useState<FlashcardItem[]>([]);
  const [position, setPosition] = useState(0);
  const [turned, setTurned] = useState(false);
  const [filter, setFilter] = useState<MasteryFilter>('all');
  const [deckBusy, setDeckBusy] = useState(false);
  const [success, setSuccess] = useState<string | null>(null);
  const [written, setWritten] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const doc = workingDocument(documents, selectedDoc);
  const pageCount = pageCountOf(doc);
  const filtered = useMemo(() => filterCards(cards, filter), [cards, filter]);
  const { card, index } = currentCard(filtered, position);

  const changePage = (value: number) => {
    setPage(value);
    setPageText(String(value));
  };

  // The reader's document wins when it changes; with none, the first listed document.
  const docsRef = useRef(documents);
  docsRef.current = documents;
  useEffect(() => {
    if (currentDocId) setSelectedDoc(currentDocId);
    else setSelectedDoc((prev) => prev || docsRef.current[0]?.doc_id || '');
  }, [currentDocId]);
  useEffect(() => {
    if (!selectedDoc && documents[0]) setSelectedDoc(documents[0].doc_id);
  }, [documents, selectedDoc]);
  useEffect(() => {
    if (currentPageNo > 0) changePage(currentPageNo);
  }, [currentPageNo]);

  const loadCards = useCallback(async () => {
    if (!caseId) return;
    try {
      const reply = await listFlashcards(caseId);
      setCards(reply.cards ?? []);
    } catch (reason) {
      setError(errorString(reason));
    }
  }, [caseId]);

  useEffect(() => {
    void loadCards();
  }, [loadCards]);

  if (!caseId) {
    return (
      <div className="flex h-full items-center justify-center p-6 text-sm text-slate-600" data-testid="feynman-view">
        {tr('请先选择或创建一个研究/学习课题', 'Select or create a study project first', '学習・研究課題を選択してください')}
      </div>
    );
  }

  const focus = (docId: string, pageNo: number) => emit(EVENT_FOCUS_EVIDENCE, { caseId, docId, pageNo });

  const explain = async () => {
    if (!doc) return;
    setError(null);
    setIntuitionBusy(true);
    try {
      setIntuition(await feynmanIntuition(caseId, doc.doc_id, page));
    } catch (reason) {
      setError(errorString(reason));
    } finally {
      setIntuitionBusy(false);
    }
  };

  const evaluate = async () => {
    if (!doc) return;
    setError(null);
    setTeachBusy(true);
    try {
      const reply = await feynmanTeachBack(caseId, doc.doc_id, page, explanation);
      setTeachBack(reply);
      if (reply.created_flashcard_id) void loadCards();
    } catch (reason) {
      setError(errorString(reason));
    } finally {
      setTeachBusy(false);
    }
  };

  const harvest = async () => {
    setError(null);
    setSuccess(null);
    setWritten(null);
    setDeckBusy(true);
    try {
      const reply = await harvestFlashcards(caseId);
      setCards(reply.cards ?? []);
      setPosition(0);
      setTurned(false);
      setSuccess(
        tr(
          `✓ 已自动提炼 ${reply.created_count} 张新闪卡（当前课题共 ${reply.total_count} 张）`,
          `✓ Generated ${countEn(reply.created_count, 'new flashcard')} (${reply.total_count} total)`,
          `✓ 新規カードを ${reply.created_count} 枚抽出しました（計 ${reply.total_count} 枚）`,
        ),
      );
    } catch (reason) {
      setError(errorString(reason));
    } finally {
      setDeckBusy(false);
    }
  };

  const exportDeck = async (format: string, filterName: string) => {
    setError(null);
    setSuccess(null);
    setWritten(null);
    const name = typeof activeCase?.name === 'string' && activeCase.name !== '' ? activeCase.name : 'Vantrel';
    const path = await pickSavePath(`${name}_flashcards.${format}`, filterName, format).catch(() => null);
    if (!path) return;
    setDeckBusy(true);
    try {
      const reply = await exportFlashcards(caseId, path, format);
      setSuccess(
        tr(
          `✓ 已导出 ${reply.card_count} 张闪卡（支持离线 MathJax/KaTeX 公式渲染）：${reply.output_path}`,
          `✓ Exported ${reply.card_count} MathJax-ready flashcards to ${reply.output_path}`,
          `✓ ${reply.card_count} 枚のカードを出力しました：${reply.output_path}`,
        ),
      );
      setWritten(reply.output_path);
    } catch (reason) {
      setError(errorString(reason));
    } finally {
      setDeckBusy(false);
    }
  };

  const rate = async (level: 0 | 1 | 2) => {
    if (!card) return;
    const before = filtered.length;
    try {
      await rateFlashcard(card.id, level);
    } catch (reason) {
      setError(errorString(reason));
      return;
    }
    await loadCards();
    setTurned(false);
    setPosition(positionAfterRating(position, before));
  };

  const remove = async () => {
    if (!card) return;
    // A failed delete goes to the global handler of unhandled failures.
    await deleteFlashcard(card.id);
    await loadCards();
  };

  const chooseFilter = (value: MasteryFilter) => {
    setFilter(value);
    setPosition(0);
    setTurned(false);
  };

  const tabBtn = (id: Tab, label: string) => (
    <button
      key={id}
      type="button"
      role="tab"
      aria-selected={tab === id}
      onClick={() => setTab(id)}
      className={`rounded-lg px-3 py-1.5 text-xs font-medium ${tab === id ? 'bg-indigo-600 text-white' : 'text-slate-700 hover:bg-slate-100'}`}
    >
      {label}
    </button>
  );

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="feynman-view">
      <header className="space-y-2 border-b border-slate-200 px-4 py-3">
        <div className="flex flex-wrap items-center gap-2">
          <Brain className="h-5 w-5 text-indigo-600" aria-hidden />
          <h2 className="mr-auto text-[15px] font-semibold text-slate-900">{tr('费曼主动学习与间隔重复闪卡工作台', 'Feynman Active-Learning & Spaced-Repetition Workbench', 'ファインマン能動学習・間隔反復フラッシュカード工房')}</h2>
          {documents.length > 0 && (
            <select
              value={doc?.doc_id ?? ''}
              onChange={(e) => {
                setSelectedDoc(e.target.value);
                changePage(1);
              }}
              className="max-w-[280px] rounded-lg border border-slate-300 bg-white px-2 py-1 text-xs text-slate-800"
              aria-label={tr('文献', 'Source', '文献')}
              data-testid="feynman-doc"
            >
              {documents.map((d) => (
                <option key={d.doc_id} value={d.doc_id}>{`${d.doc_title} (${d.page_count ?? 0}p)`}</option>
              ))}
            </select>
          )}
          <label className="inline-flex items-center gap-1 text-xs text-slate-700">
            {tr('页码', 'Page', '頁')}
            <input
              type="number"
              min={1}
              max={pageCount}
              value={pageText}
              onChange={(e) => {
                setPageText(e.target.value);
                setPage(clampPage(e.target.value, pageCount));
              }}
              onBlur={() => setPageText(String(page))}
              className="w-16 rounded-lg border border-slate-300 bg-white px-2 py-1 text-xs text-slate-800"
              data-testid="feynman-page"
            />
            <span className="text-slate-500">{`/ ${pageCount}`}</span>
          </label>
          {doc && (
            <button type="button" className={plainBtn} title={tr('在双栏阅读器打开此页', 'Open page in Dual Reader', '二画面リーダーでこの頁を開く')} aria-label={tr('在双栏阅读器打开此页', 'Open page in Dual Reader', '二画面リーダーでこの頁を開く')} onClick={() => focus(doc.doc_id, page)}>
              <BookOpen className="h-3.5 w-3.5" aria-hidden />
            </button>
          )}
        </div>
        <div className="flex flex-wrap gap-1" role="tablist">
          {tabBtn('intuition', tr('① 直觉破壁（第一性原理拆解）', '1. Intuition Breakdown', '① 直観分解（第一原理）'))}
          {tabBtn('teachback', tr('② 费曼自述批改（Teach-Back）', '2. Socratic Teach-Back', '② ファインマン口述添削'))}
          {tabBtn('flashcards', tr(`③ 闪卡自测与 Anki 导出 (${cards.length})`, `3. Flashcards & Anki Export (${cards.length})`, `③ 暗記カード・Anki出力 (${cards.length})`))}
        </div>
      </header>
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-4 py-3">
        {error && (
          <div role="alert" className="rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs break-words whitespace-pre-wrap text-rose-700" data-testid="feynman-error">
            {error}
          </div>
        )}
        {success && (
          <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-xs break-all text-emerald-800" data-testid="feynman-success">
            {written ? <WrittenFile path={written} text={success} /> : success}
          </div>
        )}

        {tab === 'intuition' && (
          <section className="space-y-3">
            <div className="rounded-xl border border-indigo-100 bg-indigo-50/50 p-3">
              <p className="text-sm font-medium text-slate-900">
                {tr('选定难懂论文页或教材公式群，用费曼三步直觉法打穿底层逻辑', 'Break down dense derivations & doctrines with Feynman First-Principles intuition', '難解な数式や理論を「直観的比喩 → 段階的導出 → 誤解しやすい反例」に分解')}
              </p>
              <p className="mt-0.5 text-xs text-slate-600">{doc ? `${doc.doc_title} · P${page}` : tr('请先导入教材或论文', 'Import a textbook or paper first', '先に教材や論文を取り込んでください')}</p>
              <button type="button" className={`${accentBtn} mt-2`} disabled={!doc || intuitionBusy} onClick={() => void explain()}>
                {intuitionBusy ? <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <Sparkles className="h-3.5 w-3.5" aria-hidden />}
                {tr('生成本页费曼直觉讲义', 'Explain This Page', 'この頁の直観講義を生成')}
              </button>
            </div>
            {intuition && shown && (
              <div className="space-y-3" data-testid="feynman-intuition">
                <RulesNote result={intuition} />
                <Box tone="indigo" heading={`💡 ${tr('生活直觉类比与一句话本质', 'Intuition & Core Analogy', '直観的比喩と本質')}`} citation={shown.inline_citation}>
                  <Markdown text={shown.intuition_analogy} />
                </Box>
                <Box tone="indigo" heading={`📐 ${tr('核心公式 / 命题逐层推导（为什么需要每一项）', 'Step-by-Step Derivation', '段階的導出（各項が必要な理由）')}`}>
                  {(shown.derivation_steps ?? []).map((step, i) => (
                    <Markdown key={i} text={step} />
                  ))}
                </Box>
                <Box tone="amber" heading={`⚠️ ${tr('常见误区与极端反例', 'Common Misconceptions & Counterexamples', 'よくある誤解と反例')}`}>
                  <ul className="list-disc space-y-1 pl-5 text-sm">
                    {(shown.misconceptions ?? []).map((m, i) => (
                      <li key={i}>{m}</li>
                    ))}
                  </ul>
                  {shown.socratic_check && <p className="mt-2 text-sm">{`🎯 ${shown.socratic_check}`}</p>}
                </Box>
              </div>
            )}
          </section>
        )}

        {tab === 'teachback' && (
          <section className="space-y-3">
            <p className="text-sm text-slate-800">
              {tr(
                '合上原书，用您自己的白话复述本页核心原理或公式推导（系统将严格对照本地原页逐点诊断盲区）',
                'Close the book and explain this page in your own words — diagnosed strictly against the authentic local page',
                '本を閉じて自分の言葉で本頁の原理を説明してください（原頁と照合して論理の飛躍や誤解を診断します）',
              )}
            </p>
            <textarea
              rows={5}
              value={explanation}
              onChange={(e) => setExplanation(e.target.value)}
              placeholder={tr(
                '例如：我认为这一页的核心公式是为了解决长序列注意力二次复杂度瓶颈，其中参数 Δ、B、C 变成输入 x_t 的函数，从而实现选择性记忆…',
                'Write your plain-language explanation here…',
                'ここに自分の言葉での理解・説明を入力してください…',
              )}
              className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-800"
              data-testid="feynman-explanation"
            />
            <button type="button" className={accentBtn} disabled={!doc || explanation.trim() === '' || teachBusy} onClick={() => void evaluate()}>
              {teachBusy ? <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <MessageSquareText className="h-3.5 w-3.5" aria-hidden />}
              {tr('提交费曼自述批改（盲区自动转闪卡）', 'Evaluate Teach-Back', '添削を実行（盲点をカード化）')}
            </button>
            {teachBack && (
              <div className="space-y-2 rounded-xl border border-slate-200 p-3" data-testid="feynman-report">
                <div className="flex flex-wrap items-center gap-2">
                  <h3 className="text-sm font-semibold text-indigo-700">
                    {tr('原页对照诊断报告', 'Page-Grounded Diagnostic Report', '原頁照合・診断レポート')}
                    {' · '}
                    <span className="font-mono text-xs text-slate-600">{teachBack.inline_citation}</span>
                  </h3>
                  {typeof teachBack.mastery_score === 'number' && (
                    <span className="rounded-full bg-indigo-100 px-2 py-0.5 text-xs font-medium text-indigo-800" data-testid="feynman-mastery">{`${tr('掌握度', 'Mastery', '理解度')} ${teachBack.mastery_score} / 100`}</span>
                  )}
                </div>
                <RulesNote result={teachBack} />
                {teachBack.flashcard_refusal && (
                  <p className="rounded-lg border border-slate-300 bg-slate-50 px-3 py-2 text-xs text-slate-800" role="status" data-testid="feynman-card-refused">
                    {flashcardRefusalText(teachBack.flashcard_refusal, tr)}
                  </p>
                )}
                {teachBack.model_used === false && teachBack.measured && <TeachBackMeasure measured={teachBack.measured} />}
                {teachBack.mastered_points?.length > 0 && (
                  <ReportList tone="emerald" heading={tr('准确掌握', 'Accurately Mastered', '正確に理解')}>
                    <ul className="list-disc pl-5">{teachBack.mastered_points.map((t, i) => <li key={i}>{t}</li>)}</ul>
                  </ReportList>
                )}
                {teachBack.logical_leaps?.length > 0 && (
                  <ReportList tone="amber" heading={tr('逻辑跳步 / 遗漏前提', 'Logical Leaps / Omitted Conditions', '論理の飛躍・前提漏れ')}>
                    {teachBack.logical_leaps.map((t, i) => <Markdown key={i} text={t} />)}
                  </ReportList>
                )}
                {teachBack.concept_drifts?.length > 0 && (
                  <ReportList tone="rose" heading={`✕ ${tr('概念偏差', 'Concept Drift', '概念の誤認')}`}>
                    <ul className="list-disc pl-5">{teachBack.concept_drifts.map((t, i) => <li key={i}>{t}</li>)}</ul>
                  </ReportList>
                )}
                {teachBack.socratic_questions?.length > 0 && (
                  <ReportList tone="indigo" heading={tr('苏格拉底式追问引导', 'Socratic Follow-up Questions', 'ソクラテス式問いかけ')}>
                    {teachBack.socratic_questions.map((t, i) => <p key={i}>{t}</p>)}
                  </ReportList>
                )}
              </div>
            )}
          </section>
        )}

        {tab === 'flashcards' && (
          <section className="space-y-3">
            <div className="flex flex-wrap items-center gap-2">
              <button type="button" className={accentBtn} disabled={deckBusy || documents.length === 0} onClick={() => void harvest()}>
                {deckBusy ? <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <Layers className="h-3.5 w-3.5" aria-hidden />}
                {tr('自动提取考点与公式闪卡', 'Auto-Harvest Cards', '重要命題・数式カード自動抽出')}
              </button>
              <select
                value={String(filter)}
                onChange={(e) => chooseFilter(e.target.value === 'all' ? 'all' : (Number(e.target.value) as 0 | 1 | 2))}
                className="rounded-lg border border-slate-300 bg-white px-2 py-1 text-xs text-slate-800"
                aria-label={tr('掌握度筛选', 'Mastery filter', '理解度フィルター')}
                data-testid="feynman-filter"
              >
                <option value="all">{tr(`全部 (${cards.length})`, `All (${cards.length})`, `全て (${cards.length})`)}</option>
                <option value="0">{tr('待学', 'To Learn', '未学習')}</option>
                <option value="1">{tr('模糊', 'Fuzzy', '曖昧')}</option>
                <option value="2">{tr('掌握', 'Mastered', '習得済')}</option>
              </select>
              <span className="ml-auto flex flex-wrap gap-1.5">
                {EXPORTS.map((e) => (
                  <button key={e.format} type="button" className={plainBtn} disabled={cards.length === 0 || deckBusy} onClick={() => void exportDeck(e.format, e.filter)}>
                    <Download className="h-3 w-3" aria-hidden />
                    {e.label}
                  </button>
                ))}
              </span>
            </div>
            {card ? (
              <div className="rounded-xl border border-slate-200 p-4" data-testid="flashcard">
                <div className="flex items-center gap-2 text-xs">
                  <span className="rounded bg-indigo-50 px-1.5 py-0.5 text-indigo-800">{card.deck_name}</span>
                  <span className="rounded bg-slate-100 px-1.5 py-0.5 text-slate-700" data-testid="flashcard-type">{cardTypeLabel(card.card_type, tr)}</span>
                  <span className="ml-auto text-slate-600 tabular-nums" data-testid="flashcard-counter">{`${index + 1} / ${filtered.length}`}</span>
                  <button type="button" className="rounded p-1 text-slate-500 hover:bg-rose-50 hover:text-rose-700" title={tr('删除此闪卡', 'Delete card', 'このカードを削除')} aria-label={tr('删除此闪卡', 'Delete card', 'このカードを削除')} onClick={() => void remove()}>
                    <Trash2 className="h-3.5 w-3.5" aria-hidden />
                  </button>
                </div>
                <p className="mt-3 text-xs font-medium text-indigo-700">{tr('正面问题 (Front)', 'Question (Front)', '問題 (表面)')}</p>
                <div data-testid="flashcard-front">
                  <Markdown text={card.front_md} />
                </div>
                {!turned ? (
                  <button type="button" className={`${accentBtn} mt-3 w-full`} onClick={() => setTurned(true)}>
                    {tr('翻转查看原页解答与公式推导', 'Show Answer & Derivation', '裏面（解答・数式導出）を表示')}
                  </button>
                ) : (
                  <div className="mt-3 border-t border-slate-100 pt-3">
                    <p className="text-xs font-medium text-indigo-700">{tr('背面权威解答与原页出处 (Back)', 'Answer & Authentic Page Anchor (Back)', '解答・原頁出典 (裏面)')}</p>
                    <div data-testid="flashcard-back">
                      <Markdown text={card.back_md} />
                    </div>
                    {card.doc_id && card.seq_page_num ? (
                      <button type="button" className="mt-1 inline-flex items-center gap-1 text-xs text-indigo-700 hover:underline" onClick={() => focus(card.doc_id as string, card.seq_page_num as number)}>
                        <ExternalLink className="h-3 w-3" aria-hidden />
                        {`${tr('跳转核对原书页面', 'Open Original Page', '原書ページを開く')} ${cardPageLabel(card)}`}
                      </button>
                    ) : null}
                    <div className="mt-3 grid grid-cols-3 gap-2">
                      <button type="button" className="rounded-lg bg-rose-600 px-2 py-1.5 text-xs font-medium text-white hover:bg-rose-700" onClick={() => void rate(0)}>
                        {tr('待学（15 分钟后重测）', 'Again (15m)', '未習得 (15分後)')}
                      </button>
                      <button type="button" className="rounded-lg bg-amber-500 px-2 py-1.5 text-xs font-medium text-white hover:bg-amber-600" onClick={() => void rate(1)}>
                        {tr('模糊（1 天后复习）', 'Fuzzy (1d)', '曖昧 (1日後)')}
                      </button>
                      <button type="button" className="rounded-lg bg-emerald-600 px-2 py-1.5 text-xs font-medium text-white hover:bg-emerald-700" onClick={() => void rate(2)}>
                        {tr('已掌握（4 天后巩固）', 'Mastered (4d)', '習得済 (4日後)')}
                      </button>
                    </div>
                  </div>
                )}
              </div>
            ) : (
              <p className="rounded-xl border border-dashed border-slate-300 p-4 text-sm text-slate-600" data-testid="flashcard-empty">
                {tr(
                  '当前筛选条件下暂无闪卡。可在双栏阅读器划词点击「制作为闪卡」，或点击上方「自动提取考点与公式闪卡」。',
                  "No flashcards yet. Select text in Dual Reader -> 'Make Flashcard', or click 'Auto-Harvest Cards' above.",
                  'カードがありません。リーダーでテキストを選択して「カード作成」するか、上の「自動抽出」をクリックしてください。',
                )}
              </p>
            )}
          </section>
        )}
      </div>
    </div>
  );
}

const TONES = {
  indigo: 'border-indigo-100 bg-indigo-50/40 text-indigo-800',
  amber: 'border-amber-200 bg-amber-50 text-amber-800',
  emerald: 'border-emerald-200 bg-emerald-50 text-emerald-800',
  rose: 'border-rose-200 bg-rose-50 text-rose-800',
} as const;

function Box({ tone, heading, citation, children }: { tone: keyof typeof TONES; heading: string; citation?: string; children: React.ReactNode }) {
  return (
    <div className={`rounded-xl border p-3 ${TONES[tone]}`}>
      <h3 className="mb-1.5 text-sm font-semibold">
        {heading}
        {citation ? (
          <>
            {' · '}
            <span className="font-mono text-xs font-normal">{citation}</span>
          </>
        ) : null}
      </h3>
      <div className="text-slate-800">{children}</div>
    </div>
  );
}

function ReportList({ tone, heading, children }: { tone: keyof typeof TONES; heading: string; children: React.ReactNode }) {
  return (
    <div className={`rounded-lg border px-3 py-2 text-sm ${TONES[tone]}`}>
      <p className="mb-1 text-xs font-semibold">{heading}</p>
      <div className="text-slate-800">{children}</div>
    </div>
  );
}

/** Says so when no model worked the page: the report then comes from local rules. A failed
 *  request gives its cause on a details line; a local plan with nothing running counts as no model;
 *  a reply that is not the form asked for was not used. An intuition the model wrote as free text
 *  is shown as it came, and said to be so. */
function RulesNote({
  result,
}: {
  result: { model_used?: boolean; model_error?: string | null; model_error_kind?: string | null; model_absent?: string | null; model_reply_form?: string | null };
}) {
  const { tr } = useLang();
  if (result.model_used !== false && result.model_reply_form === 'text') {
    return (
      <p className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-xs text-amber-900" role="status" data-testid="feynman-free-text-note">
        {tr(
          '语言模型没有按所要求的格式作答：下面的类比是模型的原话，推导步骤与常见误区由本地规则对照原页给出。',
          'The language model did not answer in the form asked for: the analogy below is its reply as it came, and the steps and misconceptions come from local rules checked against the page.',
          '言語モデルが求めた形式で回答しませんでした：以下の比喩はモデルの回答そのままで、導出と誤解はローカル規則で原頁と照合したものです。',
        )}
      </p>
    );
  }
  if (result.model_used !== false) return null;
  const absent = result.model_absent ?? null;
  const unshaped = result.model_error_kind === 'model_reply_not_in_form';
  return (
    <div className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-xs text-amber-900" role="status" data-testid="feynman-rules-note">
      <p>
        {unshaped
          ? tr(
              '语言模型的回复不是所要求的批改格式（缺少掌握度评分），因此没有采用：以下结果由本地规则对照原页得出。',
              'The language model did not answer in the form asked for (it gave no mastery score), so its reply was not used: what follows comes from local rules checked against the page.',
              '言語モデルの回答が求めた添削の形式ではなかった（理解度の点数がない）ため、採用していません。以下はローカル規則で原頁と照合した結果です。',
            )
          : result.model_error
          ? tr('语言模型请求失败，以下结果由本地规则对照原页得出。', 'The language model request failed; what follows comes from local rules checked against the page.', '言語モデルへの要求が失敗したため、以下はローカル規則で原頁と照合した結果です。')
          : absent
            ? tr(
                `本机没有正在运行的语言模型（${absent}），本次未使用模型：以下结果由本地规则对照原页测得。`,
                `No language model is running on this computer (${absent}), so none was used: what follows was measured by local rules against the page.`,
                `このコンピューターで動作中の言語モデルがないため（${absent}）、モデルは使用していません。以下はローカル規則で原頁と照合した結果です。`,
              )
            : tr('未使用语言模型（本课题的保密级别或计算方案不允许，或尚未配置），以下结果由本地规则对照原页得出。', "No language model was used (the project's confidentiality level or compute profile does not allow one, or none is set up); what follows comes from local rules checked against the page.", '言語モデルは使用していません（課題の機密レベルやプロファイルが許可していないか、未設定です）。以下はローカル規則で原頁と照合した結果です。')}
      </p>
      {result.model_error && !unshaped && (
        <p className="mt-1 break-all text-amber-800" data-testid="feynman-rules-detail">
          {tr('详情：', 'Details: ', '詳細：')}
          {result.model_error}
        </p>
      )}
    </div>
  );
}
