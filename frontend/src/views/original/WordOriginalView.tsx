import { LoaderCircle } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { base64ToBytes } from '../../core/nativeOriginal';
import { placeStoredTexts } from '../../core/textMarks';
import type { NativeOriginalPayload } from '../../core/pageTypes';
import { useLang } from '../../hooks/useLang';
import { OriginalHeaderBar } from './OriginalHeaderBar';
import { followPage } from './followPage';
import './original.css';
import { plainBulletsIn } from './symbolBullets';

interface WordOriginalViewProps {
  payload: NativeOriginalPayload;
  pageNo: number;
  totalPages: number;
  zoom: number;
  /** The stored texts a search matched on the shown page, marked where they stand. */
  markTexts: readonly string[];
  onOpen: () => void;
}

/** Wraps each place of the stored texts in the rendered text nodes in a mark; answers the undo. */
function markStoredTexts(root: HTMLElement, stored: readonly string[]): () => void {
  const marks: HTMLElement[] = [];
  if (stored.length > 0) {
    const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const nodes: Text[] = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
    for (const node of nodes) {
      const text = node.data;
      const places = placeStoredTexts(text, stored);
      if (places.length === 0) continue;
      const parts = document.createDocumentFragment();
      let at = 0;
      for (const [a, b] of places) {
        if (a < at) continue;
        if (a > at) parts.append(text.slice(at, a));
        const mark = document.createElement('mark');
        mark.className = 'pm-match-mark';
        mark.dataset.testid = 'match-mark';
        mark.textContent = text.slice(a, b);
        marks.push(mark);
        parts.append(mark);
        at = b;
      }
      if (at < text.length) parts.append(text.slice(at));
      node.replaceWith(parts);
    }
  }
  return () => {
    for (const mark of marks) mark.replaceWith(mark.ownerDocument.createTextNode(mark.textContent ?? ''));
    root.normalize();
  };
}

/** A Word original laid out page by page in the page, scaled to the view's width. */
export function WordOriginalView({ payload, pageNo, totalPages, zoom, markTexts, onOpen }: WordOriginalViewProps) {
  const { tr } = useLang();
  const scrollRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const styleRef = useRef<HTMLDivElement>(null);
  const [rendering, setRendering] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [renderSeq, setRenderSeq] = useState(0);

  useEffect(() => {
    const body = bodyRef.current;
    const style = styleRef.current;
    if (!body || !style || !payload.docx_base64) return;
    let current = true;
    body.replaceChildren();
    style.replaceChildren();
    setRendering(true);
    setError(null);
    void import('docx-preview')
      .then(({ renderAsync }) =>
        renderAsync(base64ToBytes(payload.docx_base64 ?? ''), body, style, {
          className: 'pm-docx',
          inWrapper: true,
          ignoreWidth: true,
          ignoreHeight: false,
          ignoreFonts: false,
          breakPages: true,
          renderHeaders: true,
          renderFooters: true,
          renderFootnotes: true,
          renderEndnotes: true,
          useBase64URL: true,
        }),
      )
      .then(() => {
        if (!current) return;
        // A list's bullets written in a symbol font's private-use characters, drawn as bullets.
        plainBulletsIn(style, body);
        setRenderSeq((n) => n + 1);
      })
      .catch((reason: unknown) => {
        if (current) setError(reason instanceof Error ? reason.message : String(reason));
      })
      .finally(() => {
        if (current) setRendering(false);
      });
    return () => {
      current = false;
    };
  }, [payload.docx_base64]);

  // The stored texts the search matched, marked in the rendered text (each within one run of text).
  useEffect(() => {
    const body = bodyRef.current;
    if (!body || rendering) return;
    return markStoredTexts(body, markTexts);
  }, [markTexts, rendering, renderSeq]);

  // Follow the page shown: its rendered section, else a proportional place.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || rendering) return;
    const sections = el.querySelectorAll<HTMLElement>('section.pm-docx');
    if (pageNo > 1 && sections.length >= pageNo) {
      sections[pageNo - 1].scrollIntoView({ behavior: 'smooth', block: 'start' });
      return;
    }
    followPage(el, pageNo, totalPages);
  }, [pageNo, totalPages, rendering, renderSeq]);

  // Drawn at reading size: the text at the size the document sets, its lines wrapped to the pane
  // (ignoreWidth), the view's zoom applied on top.
  const scale = Math.round(zoom * 1000) / 1000;
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="native-docx">
      <OriginalHeaderBar ext="docx" fileName={payload.file_name} openTitle={tr('使用系统默认 Word / Pages 打开原文件', 'Open the original in the default word processor', '既定のワープロで元ファイルを開く')} onOpen={onOpen} />
      <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto bg-slate-100">
        {rendering && (
          <p className="flex items-center justify-center gap-1.5 py-6 text-xs text-slate-600">
            <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden />
            {tr('正在排版 Word 原生页面…', 'Rendering native Word layout…', 'Word ページをレイアウト中…')}
          </p>
        )}
        {error && <div className="m-3 rounded-md border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-800">{error}</div>}
        <div ref={styleRef} />
        <div className="pm-docx-scope" style={{ zoom: scale }} ref={bodyRef} />
      </div>
    </div>
  );
}
