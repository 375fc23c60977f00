import { Pencil, RefreshCw, Trash2 } from 'lucide-react';
import { FileIcon } from '../../components/FileIcon';
import { HighlightedText } from '../../components/HighlightedText';
import type { DocumentItem } from '../../core/generated/types';
import type { NameMatches } from '../../core/nameMatches';
import { useLang } from '../../hooks/useLang';

interface DocumentRowProps {
  doc: DocumentItem;
  active: boolean;
  /** The core's answer while title filtering, else null. */
  matches: NameMatches | null;
  showFileName: boolean;
  onSelect: () => void;
  onEdit: () => void;
  onRetranscribe: () => void;
  onRemove: () => void;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** One document of the list; its actions show on hover or keyboard focus. */
export function DocumentRow({ doc, active, matches, showFileName, onSelect, onEdit, onRetranscribe, onRemove }: DocumentRowProps) {
  const { tr } = useLang();
  const pages = count(doc.page_count);
  const lowConfidence = count(doc.low_confidence_pending_count);
  const pending = count(doc.pending_count);
  let tooltip = doc.doc_title;
  if (doc.file_name && doc.file_name !== doc.doc_title) tooltip += ` [${doc.file_name}]`;
  tooltip += ` (${pages}p${lowConfidence > 0 ? ` · !${lowConfidence}` : ''})`;
  const action = 'rounded p-1 text-slate-500 hover:bg-slate-200 hover:text-slate-800';

  return (
    <div
      className={`group relative flex items-center rounded-md ${active ? 'bg-[var(--pm-accent-soft)] text-[var(--pm-text)]' : 'text-slate-700 hover:bg-slate-100'}`}
      data-testid="doc-row"
      data-doc-id={doc.doc_id}
      data-active={active || undefined}
    >
      {active && <span className="absolute top-1 bottom-1 left-0 w-[3px] rounded-full bg-[var(--pm-accent)]" aria-hidden />}
      <button type="button" onClick={onSelect} title={tooltip} aria-current={active || undefined} className="flex min-w-0 flex-1 items-center gap-1.5 py-1.5 pr-1 pl-2.5 text-left">
        <FileIcon doc={doc} active={active} />
        <span className="min-w-0 flex-1">
          <span className="block truncate text-[12.5px] leading-tight" data-testid="doc-title">
            <HighlightedText text={doc.doc_title} matches={matches} />
          </span>
          {showFileName && doc.file_name && (
            <span className="block truncate text-[10.5px] text-slate-600">
              <HighlightedText text={doc.file_name} matches={matches} />
            </span>
          )}
        </span>
        <span className="flex shrink-0 items-center gap-1 group-focus-within:hidden group-hover:hidden">
          {lowConfidence > 0 ? (
            <span className="rounded bg-[var(--pm-warn-bg)] px-1 text-[10px] font-semibold text-[var(--pm-warn)]">{lowConfidence}</span>
          ) : pending > 0 ? (
            <span className="h-1.5 w-1.5 rounded-full bg-[var(--pm-warn)]" aria-hidden />
          ) : null}
          <span className="text-[10.5px] text-slate-600 tabular-nums">{pages}p</span>
        </span>
      </button>
      <span className="hidden shrink-0 items-center pr-1 group-focus-within:flex group-hover:flex">
        <button type="button" onClick={onEdit} className={action} title={tr('重命名 / 修改文献类别', 'Rename / change literature type', '名称変更・文献種別の変更')} aria-label={tr('重命名 / 修改文献类别', 'Rename / change literature type', '名称変更・文献種別の変更')}>
          <Pencil className="h-3 w-3" aria-hidden />
        </button>
        <button type="button" onClick={onRetranscribe} className={action} title={tr('重新解析此文献文件', 'Re-transcribe this file', 'このファイルを再解析')} aria-label={tr('重新解析此文献文件', 'Re-transcribe this file', 'このファイルを再解析')}>
          <RefreshCw className="h-3 w-3" aria-hidden />
        </button>
        <button type="button" onClick={onRemove} className={action} title={tr('从本课题移除此文献', 'Remove from this project', 'この課題から文献を削除')} aria-label={tr('从本课题移除此文献', 'Remove from this project', 'この課題から文献を削除')}>
          <Trash2 className="h-3 w-3" aria-hidden />
        </button>
      </span>
    </div>
  );
}
