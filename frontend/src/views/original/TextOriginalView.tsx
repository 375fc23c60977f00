import { Check, Copy } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { Markdown } from '../../components/Markdown';
import { MarkedText } from '../../components/MarkedText';
import { copyText } from '../../core/markdown';
import { clamp, textLines } from '../../core/nativeOriginal';
import { placeStoredTexts, type UnitRange } from '../../core/textMarks';
import type { NativeOriginalPayload } from '../../core/pageTypes';
import { useLang } from '../../hooks/useLang';
import { OriginalHeaderBar } from './OriginalHeaderBar';
import { followPage } from './followPage';
import './original.css';
import { encodingLabelText, encodingLabelTitle } from './encodingLabel';
import { textScript } from '../../core/lang';

interface TextOriginalViewProps {
  payload: NativeOriginalPayload;
  pageNo: number;
  totalPages: number;
  zoom: number;
  /** The stored texts a search matched on the shown page, marked where they stand in the original. */
  markTexts: readonly string[];
  onOpen: () => void;
}

/** The marked stretches of each line, from those placed in the whole text. */
function marksByLine(text: string, lines: readonly string[], stored: readonly string[]): UnitRange[][] {
  const placed = placeStoredTexts(text, stored);
  if (placed.length === 0) return [];
  const out: UnitRange[][] = [];
  let start = 0;
  for (const line of lines) {
    const end = start + line.length;
    const mine: UnitRange[] = [];
    for (const [a, b] of placed) if (a < end && b > start) mine.push([Math.max(a, start) - start, Math.min(b, end) - start]);
    out.push(mine);
    // the line break (and a carriage return before it)
    start = end + (text[end] === '\r' ? 2 : 1);
  }
  return out;
}

/** A Markdown, text, JSON or log original: rendered Markdown or numbered lines. */
export function TextOriginalView({ payload, pageNo, totalPages, zoom, markTexts, onOpen }: TextOriginalViewProps) {
  const { tr, lang } = useLang();
  const scrollRef = useRef<HTMLDivElement>(null);
  const [source, setSource] = useState(false);
  const [wrap, setWrap] = useState(true);
  const [copied, setCopied] = useState(false);
  const text = payload.text_content ?? '';
  const rendered = payload.kind === 'markdown' && !source;
  const mono = payload.ext === 'json' || payload.ext === 'log';
  const fontSize = Math.round(13 * clamp(zoom, 0.75, 1.8));
  const lines = useMemo(() => textLines(text), [text]);
  // The stored texts are placed in the whole text (one may run over a line break) and cut by line.
  const lineMarks = useMemo(() => marksByLine(text, lines, markTexts), [text, lines, markTexts]);

  useEffect(() => {
    if (scrollRef.current) followPage(scrollRef.current, pageNo, totalPages);
  }, [pageNo, totalPages]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(timer);
  }, [copied]);

  const chip = (on: boolean) => `rounded px-1.5 py-0.5 ${on ? 'bg-[var(--pm-accent)] text-[var(--pm-accent-fg)]' : 'text-slate-600 hover:bg-slate-100'}`;
  const count = payload.line_count;
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="native-text">
      <OriginalHeaderBar
        ext={payload.ext || 'txt'}
        fileName={payload.file_name}
        openTitle={tr('使用系统默认应用打开原文件', 'Open the original in its default application', '既定のアプリで元ファイルを開く')}
        onOpen={onOpen}
      >
        {count !== null && count !== undefined && (
          <span className="text-[11px] text-slate-600" title={encodingLabelTitle(payload.encoding_label ?? '', tr) ?? undefined} data-testid="native-text-encoding">
            ({count.toLocaleString(lang)} {tr('行', count === 1 ? 'line' : 'lines', '行')}
            {payload.encoding_label ? ` · ${encodingLabelText(payload.encoding_label, tr)}` : ''})
          </span>
        )}
        {payload.kind === 'markdown' && (
          <span className="flex text-[11px]">
            <button type="button" className={chip(!source)} aria-pressed={!source} onClick={() => setSource(false)}>
              {tr('排版', 'Rendered', '整形')}
            </button>
            <button type="button" className={chip(source)} aria-pressed={source} onClick={() => setSource(true)}>
              {tr('源码', 'Source', 'ソース')}
            </button>
          </span>
        )}
        {!rendered && (
          <button type="button" className={`text-[11px] ${chip(wrap)}`} aria-pressed={wrap} onClick={() => setWrap((v) => !v)}>
            {tr('自动换行', 'Wrap', '折り返し')}
          </button>
        )}
        <button
          type="button"
          onClick={() => void copyText(text).then((ok) => setCopied(ok))}
          className="flex items-center gap-1 rounded-md border border-slate-200 px-2 py-0.5 text-slate-700 hover:bg-slate-50"
        >
          {copied ? <Check className="h-3 w-3" aria-hidden /> : <Copy className="h-3 w-3" aria-hidden />}
          {copied ? tr('已复制', 'Copied', 'コピー済み') : tr('复制', 'Copy', 'コピー')}
        </button>
      </OriginalHeaderBar>
      <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto bg-slate-50" style={{ fontSize }}>
        {rendered ? (
          <div className="p-4">
            <div className="mx-auto max-w-[840px] rounded-lg border border-slate-200 bg-white px-6 py-5 shadow-sm">
              <Markdown text={text} className="pm-prose pm-markdown" />
            </div>
          </div>
        ) : (
          <table className={`w-full border-collapse ${mono ? 'font-mono' : ''}`}>
            <tbody>
              {lines.map((line, i) => (
                <tr key={i} className="align-top">
                  <td className="w-12 border-r border-slate-200 bg-slate-100 px-2 text-right text-slate-600 tabular-nums select-none">{i + 1}</td>
                  <td className={`px-3 text-slate-900 ${wrap ? 'break-words whitespace-pre-wrap' : 'whitespace-pre'}`} data-script={mono ? undefined : (textScript(line) ?? undefined)}>
                    <MarkedText text={line || ' '} ranges={lineMarks[i] ?? []} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
