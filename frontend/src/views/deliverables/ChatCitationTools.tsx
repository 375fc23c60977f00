// The citation check and the three exports under a finished answer of the research chat. The chat
// drawer keeps one `useChatCitationChecks()` for its lifetime and renders `ChatCitationTools` under
// every message; user messages and answers still streaming get nothing.
import { AlertTriangle, CheckCircle2, CircleHelp, Info, Loader2, ShieldCheck } from 'lucide-react';
import { useCallback, useRef, useState } from 'react';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { errorString } from '../../core/readerCommands';
import { errorField, errorKind } from '../../core/coreError';
import { countEn, type Tr } from '../../core/lang';
import { citationIssueMessage } from './citationIssues';
import { CitationIssueList } from './CitationIssueList';
import { WrittenFile } from '../../components/WrittenFile';
import { ErrorText } from '../../components/ErrorText';
import { exportAcademicDeliverable, pickSavePath, validateAcademicCitations, type CitationCheckResult } from '../../core/studyCommands';
import { chatProjectName, citationVerdict, counted, hasText, mergedNote } from '../../core/studyRules';

export interface ChatMessageLike {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  streaming?: boolean;
  deliverableKind?: string | null;
  skillTitle?: string | null;
}

export interface ChatCitationChecks {
  results: Record<string, CitationCheckResult>;
  statuses: Record<string, ChatStatus>;
  checkingId: string | null;
  check: (caseId: string | null, message: ChatMessageLike) => Promise<void>;
  exportAs: (caseId: string | null, activeCase: CaseSummary | null, message: ChatMessageLike, format: 'docx' | 'md' | 'tex') => Promise<void>;
}

/** Titles of the chat's academic writing skills, by kind, in the three interface languages. */
export const SKILL_DOC_TITLES: Record<string, [string, string, string]> = {
  literature_review: ['学术文献综述', 'Literature Review', '先行研究レビュー'],
  reading_notes: ['结构化文献精读笔记', 'Structured Reading Notes', '構造化文献精読ノート'],
  research_proposal: ['开题报告与研究设计框架', 'Research Proposal & Design', '研究計画書・リサーチデザイン'],
  feynman_handout: ['章节费曼第一性原理通俗讲义', 'Feynman First-Principles Handout', 'ファインマン直観講義ノート'],
  peer_review_critique: ['同行评审与方法论批判意见', 'Peer-Review Critique', '査読・方法論批判コメント'],
  annotated_bibliography: ['规范参考文献与原页摘录表', 'Annotated Bibliography', '規範参考文献・原頁抜粋表'],
};

/** A status line under an answer; `path` is the file an export wrote. */
export interface ChatStatus {
  text: string;
  path?: string;
}

/**
 * An export's failure under the answer: by its kind, the interface's words with the cause as the
 * detail line; in Chinese, and for a failure without the kind, the core's text as it came.
 */
export function exportFailureText(reason: unknown, format: string, t: Tr): string {
  if (errorKind(reason) !== 'study.export_failed') return errorString(reason);
  const detail = errorField(reason, 'detail');
  const words = (head: string) => (detail ? `${head}\n${detail}` : head);
  return t(errorString(reason), words(`Could not export .${format}.`), words(`.${format} を出力できませんでした。`));
}

/** Why an answer was not exported: its citations that failed stand above. A chat answer cannot
 * be edited, so the way on is to ask again. */
export function refusedText(format: string, count: number, t: Tr): string {
  return t(
    `未导出 .${format}：上方列出的 ${count} 处引注未通过核验。聊天回答不能修改；请重新提问（例如要求逐字引用原文并标明所在页），再导出新的回答。`,
    `Not exported as .${format}: the ${count} citation${count === 1 ? '' : 's'} listed above did not pass the check. A chat answer cannot be edited; ask again (for instance, for word-for-word quotations with their pages), then export the new answer.`,
    `.${format} を出力していません：上に挙げた ${count} 件の引用が検証を通りませんでした。チャットの回答は編集できません。質問し直して（原文をそのまま引用しページを明記するよう求めるなど）、新しい回答を出力してください。`,
  );
}

export { snippetText } from './citationIssues';

/** Check results and status lines per message id, kept as long as the drawer lives. */
export function useChatCitationChecks(): ChatCitationChecks {
  const { tr } = useLang();
  const [results, setResults] = useState<Record<string, CitationCheckResult>>({});
  const [statuses, setStatuses] = useState<Record<string, ChatStatus>>({});
  const [checkingId, setCheckingId] = useState<string | null>(null);
  const trRef = useRef(tr);
  trRef.current = tr;

  const setStatus = (id: string, text: string, path?: string) => setStatuses((prev) => ({ ...prev, [id]: { text, path } }));

  const check = useCallback(async (caseId: string | null, message: ChatMessageLike) => {
    if (!caseId || !hasText(message.content)) return;
    setCheckingId(message.id);
    try {
      const reply = await validateAcademicCitations(caseId, message.content);
      setResults((prev) => ({ ...prev, [message.id]: reply }));
    } catch (reason) {
      setStatus(message.id, errorString(reason));
    } finally {
      setCheckingId(null);
    }
  }, []);

  const exportAs = useCallback(
    async (caseId: string | null, activeCase: CaseSummary | null, message: ChatMessageLike, format: 'docx' | 'md' | 'tex') => {
      if (!caseId || !hasText(message.content)) return;
      const t = trRef.current;
      const kind = message.deliverableKind || 'literature_review';
      const skill = SKILL_DOC_TITLES[kind];
      const docTitle = message.skillTitle || (skill ? t(...skill) : '') || t('学术研究文稿', 'Academic Manuscript', '学術原稿');
      const project = chatProjectName(activeCase?.name);
      // The citations are checked before a save path is asked for: a text the gate would refuse
      // shows its findings under the answer, and no prompt asks for a file that cannot be written.
      try {
        const checked = await validateAcademicCitations(caseId, message.content);
        setResults((prev) => ({ ...prev, [message.id]: checked }));
        if (citationVerdict(checked) === 'blocked') {
          setStatus(message.id, refusedText(format, checked.error_count, t));
          return;
        }
      } catch (reason) {
        setStatus(message.id, errorString(reason));
        return;
      }
      const path = await pickSavePath(`${project}_${docTitle}.${format}`, format.toUpperCase(), format).catch(() => null);
      if (!path) return;
      const style = typeof activeCase?.citation_style === 'string' && activeCase.citation_style !== '' ? activeCase.citation_style : null;
      try {
        const reply = await exportAcademicDeliverable(caseId, kind, `${project} · ${docTitle}`, message.content, path, format, style);
        setResults((prev) => ({ ...prev, [message.id]: reply.validation }));
        const verdict = citationVerdict(reply.validation);
        if (verdict === 'unchecked') {
          const n = reply.validation.verified_citation_count;
          const m = reply.validation.unchecked_count ?? 0;
          setStatus(
            message.id,
            t(`✓ 已导出 .${format}：${n} 处原文引文已核验，${m} 处页码已找到、论断未核对`, `✓ Exported .${format}: ${counted(n, 'quoted passage')} verified, ${counted(m, 'page')} found with their claims not checked`, `✓ .${format} を出力しました：原文引用 ${n} 件を確認、${m} 件はページ確認済・主張は未確認`) +
              (format === 'tex' && reply.bib_path ? mergedNote(reply.merged, t) : ''),
            reply.output_path || path,
          );
        } else if (verdict === 'nothing_to_check') {
          setStatus(message.id, t(`✓ 已导出 .${format}（未发现可核验的引注）`, `✓ Exported .${format} (no citation was found to check)`, `✓ .${format} を出力しました（検証できる引用は見つかりませんでした）`), reply.output_path || path);
        } else if (format === 'tex' && reply.bib_path) {
          const b = reply.bib_entry_count ?? 0;
          setStatus(message.id, t(`✓ 已导出 Overleaf LaTeX (.tex + .bib，共 ${b} 条文献)`, `✓ Exported LaTeX (.tex + .bib, ${b} refs)`, '✓ LaTeX (.tex + .bib) を出力しました') + mergedNote(reply.merged, t), reply.output_path || path);
        } else {
          setStatus(message.id, t(`✓ 已通过防伪核验并导出 .${format}`, `✓ Verified & exported .${format}`, `✓ 引用検証済 .${format} を出力しました`), reply.output_path || path);
        }
      } catch (reason) {
        // Checked again, so that its findings stand above; a refusal of the gate is said in the
        // interface's words, not as the check's raw text.
        const again = await validateAcademicCitations(caseId, message.content).catch(() => null);
        if (again) setResults((prev) => ({ ...prev, [message.id]: again }));
        setStatus(message.id, again && citationVerdict(again) === 'blocked' ? refusedText(format, again.error_count, t) : exportFailureText(reason, format, t));
      }
    },
    [],
  );

  return { results, statuses, checkingId, check, exportAs };
}

export interface ChatCitationToolsProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  message: ChatMessageLike;
  checks: ChatCitationChecks;
}

/** The row under an answer: check button, three exports, then the check box and the status line. */
export function ChatCitationTools({ caseId, activeCase, message, checks }: ChatCitationToolsProps) {
  const { tr } = useLang();
  if (message.role !== 'assistant' || message.streaming || !message.content) return null;
  const result = checks.results[message.id];
  const status = checks.statuses[message.id];
  const checking = checks.checkingId === message.id;
  const verdict = result ? citationVerdict(result) : null;
  const boxCls =
    verdict === 'passed'
      ? 'border-emerald-200 bg-emerald-50 text-emerald-800'
      : verdict === 'blocked'
        ? 'border-rose-200 bg-rose-50 text-rose-800'
        : verdict === 'unchecked'
          ? 'border-amber-200 bg-amber-50 text-amber-900'
          : 'border-slate-200 bg-slate-50 text-slate-700';
  const buttonCls = 'inline-flex items-center gap-1 rounded-md border border-slate-200 bg-white px-2 py-0.5 text-[11px] text-slate-700 hover:bg-slate-50 disabled:opacity-50';
  return (
    <div className="mt-1.5 space-y-1.5" data-testid="chat-citation-tools">
      <div className="flex flex-wrap items-center gap-1.5">
        <button type="button" className={buttonCls} disabled={checking} onClick={() => void checks.check(caseId, message)} data-testid="chat-citation-check">
          {checking ? <Loader2 className="h-3 w-3 animate-spin" aria-hidden /> : <ShieldCheck className="h-3 w-3" aria-hidden />}
          {tr('引注防伪体检', 'Verify Citations', '引用防偽検査')}
        </button>
        {(['docx', 'md', 'tex'] as const).map((format) => (
          <button key={format} type="button" className={buttonCls} onClick={() => void checks.exportAs(caseId, activeCase, message, format)}>
            {format === 'tex' ? 'LaTeX (.tex+.bib)' : `.${format}`}
          </button>
        ))}
      </div>
      {result && (
        <div className={`rounded-lg border px-2.5 py-2 text-xs ${boxCls}`} data-testid="chat-citation-result" data-verdict={verdict ?? undefined}>
          <div className="flex items-center gap-1.5 font-medium">
            {verdict === 'passed' ? <CheckCircle2 className="h-3.5 w-3.5" aria-hidden /> : verdict === 'blocked' ? <AlertTriangle className="h-3.5 w-3.5" aria-hidden /> : verdict === 'unchecked' ? <CircleHelp className="h-3.5 w-3.5" aria-hidden /> : <Info className="h-3.5 w-3.5" aria-hidden />}
            {verdict === 'passed'
              ? tr(
                  `引注防伪体检通过：已核验 ${result.verified_citation_count} 处本地原页引注，0 伪造文献`,
                  `Citation check passed: ${countEn(result.verified_citation_count, 'local citation')} verified, 0 hallucinations`,
                  `引用防偽検査合格：${result.verified_citation_count} 件の原頁引用を確認（偽造 0）`,
                )
              : verdict === 'nothing_to_check'
                ? tr('未发现可核验的引注：文中没有指向本课题文献原页的引注', 'No citation was found to check: the text cites no page of the project\'s sources', '検証できる引用が見つかりません：課題文献の原頁を指す引用がありません')
                : verdict === 'unchecked'
                  ? tr(
                      `引注体检：${result.verified_citation_count} 处原文引文已在原页核验；${result.unchecked_count ?? 0} 处页码已找到，论断未核对`,
                      `Citation check: ${counted(result.verified_citation_count, 'quoted passage')} verified on their pages; ${counted(result.unchecked_count ?? 0, 'page')} found, claims not checked`,
                      `引用検査：原文引用 ${result.verified_citation_count} 件を原ページで確認、${result.unchecked_count ?? 0} 件はページ確認済・主張は未確認`,
                    )
                  : tr(
                      `引注防伪拦截：检出 ${result.error_count} 处未通过核验的引注！`,
                      `Citation gate blocked: ${result.error_count} citation(s) failed the check!`,
                      `引用防偽ブロック：検証を通らない引用を ${result.error_count} 件検出！`,
                    )}
          </div>
          <CitationIssueList issues={result.issues ?? []} tr={tr} testId="chat-citation-issue" />
          {(result.unchecked ?? []).map((note, i) => (
            <div key={`u${i}`} className="mt-1 break-words text-amber-900" data-testid="chat-citation-unchecked">
              {`• ${citationIssueMessage(note, tr)}`}
            </div>
          ))}
        </div>
      )}
      {status && (
        <div className="text-[11px] break-words text-slate-600" role="status" data-testid="chat-citation-status">
          {status.path ? <WrittenFile path={status.path} text={status.text} /> : <ErrorText text={status.text} />}
        </div>
      )}
    </div>
  );
}
