import { Check, Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Markdown } from '../../components/Markdown';
import { MatchHighlighter } from '../../components/MatchHighlighter';
import { copyText } from '../../core/markdown';
import { clamp, textLines } from '../../core/nativeOriginal';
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
  highlightTerm: string | null;
  onOpen: () => void;
}

/** A Markdown, text, JSON or log original: rendered Markdown or numbered lines. */
export function TextOriginalView({ payload, pageNo, totalPages, zoom, highlightTerm, onOpen }: TextOriginalViewProps) {
  const { tr, lang } = useLang();
  const scrollRef = useRef<HTMLDivElement>(null);
  const [source, setSource] = useState(false);
  const [wrap, setWrap] = useState(true);
  const [copied, setCopied] = useState(false);
  const text = payload.text_content ?? '';
  const rendered = payload.kind === 'markdown' && !source;
  const mono = payload.ext === 'json' || payload.ext === 'log';
  const fontSize = Math.round(13 * clamp(zoom, 0.75, 1.8));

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
              {textLines(text).map((line, i) => (
                <tr key={i} className="align-top">
                  <td className="w-12 border-r border-slate-200 bg-slate-100 px-2 text-right text-slate-600 tabular-nums select-none">{i + 1}</td>
                  <td className={`px-3 text-slate-900 ${wrap ? 'break-words whitespace-pre-wrap' : 'whitespace-pre'}`} data-script={mono ? undefined : (textScript(line) ?? undefined)}>
                    <MatchHighlighter text={line || ' '} term={highlightTerm} />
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
