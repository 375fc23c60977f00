import { ChevronDown, ChevronLeft, ChevronRight, ListTree } from 'lucide-react';
import { useRef, useState } from 'react';
import type { PageDetail } from '../../core/pageTypes';
import type { CitationRecord } from '../../core/readerCommands';
import { useLang } from '../../hooks/useLang';
import { OutlineMenu } from './OutlineMenu';

interface ReaderHeaderProps {
  page: PageDetail | null;
  requestedPage: number;
  leftTarget: number | null;
  rightTarget: number | null;
  leftTitle: string;
  rightTitle: string;
  rightToLeft: boolean;
  showDirectionSwitch: boolean;
  citation: CitationRecord | null;
  outlineOpen: boolean;
  onOutlineOpen: (open: boolean) => void;
  onGoToPage: (page: number) => void;
  onToggleDirection: () => void;
}

/** The reader's first line: page turning, the page list and the page's badges. */
export function ReaderHeader(props: ReaderHeaderProps) {
  const { tr, docTypeLabel } = useLang();
  const { page } = props;
  const [selectKey, setSelectKey] = useState(0);
  const outlineButtonRef = useRef<HTMLButtonElement>(null);
  const numbers = page?.page_numbers_in_doc ?? [];
  const chapters = props.citation?.chapter_tree ?? [];
  const arrow = 'rounded-md border border-slate-200 bg-white p-1 text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-40';
  const badge = 'shrink-0 rounded border border-slate-200 bg-slate-50 px-1.5 py-0.5 text-[10.5px] text-slate-700';

  return (
    <div className="@container flex min-w-0 items-center gap-1.5 border-b border-slate-200 px-3 py-1.5" data-testid="reader-header">
      <button type="button" className={arrow} disabled={props.leftTarget === null} title={props.leftTitle} aria-label={props.leftTitle} onClick={() => props.leftTarget !== null && props.onGoToPage(props.leftTarget)} data-testid="page-left">
        <ChevronLeft className="h-4 w-4" aria-hidden />
      </button>
      {numbers.length > 0 && page ? (
        <select
          key={selectKey}
          value={page.seq_page_num}
          aria-label={tr('跳转页码', 'Go to page', 'ページへ移動')}
          onChange={(event) => {
            props.onGoToPage(Number(event.target.value));
            event.currentTarget.blur();
            setSelectKey((k) => k + 1);
          }}
          className="rounded-md border border-slate-200 bg-white px-1 py-0.5 text-[11.5px] text-slate-800"
          data-testid="page-select"
        >
          {numbers.map((n, i) => (
            <option key={n} value={n}>
              P{n} ({i + 1}/{numbers.length})
            </option>
          ))}
        </select>
      ) : (
        <span className="text-[11.5px] text-slate-700">P{props.requestedPage}</span>
      )}
      <button type="button" className={arrow} disabled={props.rightTarget === null} title={props.rightTitle} aria-label={props.rightTitle} onClick={() => props.rightTarget !== null && props.onGoToPage(props.rightTarget)} data-testid="page-right">
        <ChevronRight className="h-4 w-4" aria-hidden />
      </button>

      <h2 className="ml-1 min-w-[6rem] truncate text-[13px] font-semibold text-[var(--pm-text)]" data-testid="reader-title" title={page?.doc_title}>
        {page?.doc_title ?? tr('加载中…', 'Loading…', '読み込み中…')}
      </h2>
      {page && <span className={`${badge} hidden @2xl:inline`}>{docTypeLabel(page.doc_type ?? 'other')}</span>}
      {page && (
        <span className={badge} title={tr('PDF 物理顺序页码', 'Physical page number in the file', 'ファイル内の物理ページ番号')} data-testid="badge-seq">
          {tr('物理', 'Seq', '通し')} P{page.seq_page_num}
        </span>
      )}
      {page?.printed_page_label && (
        <span className={badge} title={tr('纸面原始印制页码', 'Page number printed on the paper', '紙面に印刷されたページ番号')} data-testid="badge-printed">
          {tr('原页', 'Printed', '原頁')} {page.printed_page_label}
        </span>
      )}
      {chapters.length > 0 && props.citation && (
        <span className="relative shrink-0">
          <button ref={outlineButtonRef} type="button" className={`${badge} flex items-center gap-1 hover:bg-slate-100`} title={tr('展开章节目录树并点击跳转对应页', 'Open chapter outline & jump to page', '章目次ツリーを開いてページ移動')} data-testid="outline-button" aria-expanded={props.outlineOpen} onClick={() => props.onOutlineOpen(!props.outlineOpen)}>
            <ListTree className="h-3 w-3" aria-hidden />
            {tr('章节', 'Outline', '目次')} ({chapters.length})
            <ChevronDown className="h-3 w-3" aria-hidden />
          </button>
          {props.outlineOpen && (
            <OutlineMenu
              buttonRef={outlineButtonRef}
              record={props.citation}
              shownPage={page?.seq_page_num ?? 0}
              onChoose={(n) => {
                props.onGoToPage(n);
                props.onOutlineOpen(false);
              }}
              onClose={() => props.onOutlineOpen(false)}
            />
          )}
        </span>
      )}
      {page?.overprint_num && (
        <span className={`${badge} hidden @2xl:inline`} title={tr('合订归档编页 / 馆藏页号', 'Folio of the bound or archival collection', '合冊の丁付け・所蔵ページ番号')}>
          {tr('馆藏', 'Folio', '所蔵')} {page.overprint_num}
        </span>
      )}
      {props.showDirectionSwitch && (
        <button
          type="button"
          onClick={props.onToggleDirection}
          aria-pressed={props.rightToLeft}
          className={`${badge} hover:bg-slate-100`}
          title={tr(
            '手动切换整篇文献翻页方向：默认左翻（←上一页 / →下一页），点击可切换为古籍/日文右翻（←下一页 / →上一页）',
            'Switch the page-turning direction of the whole document: left-to-right by default (← previous / → next); click for right-to-left books (← next / → previous)',
            '文献全体のページ送り方向を切り替え：既定は左開き（←前 / →次）、クリックで右開き（←次 / →前）',
          )}
          data-testid="direction-switch"
        >
          {props.rightToLeft ? tr('← 右翻', '← Right-to-left', '← 右開き') : tr('左翻 →', 'Left-to-right →', '左開き →')}
        </button>
      )}
    </div>
  );
}
