import { Check, Copy, LoaderCircle, X } from 'lucide-react';
import { useLang } from '../../hooks/useLang';

export interface CropOcrState {
  running: boolean;
  text: string;
  engine: string | null;
  confidence: number;
  error: string | null;
}

interface CropOcrCardProps {
  ocr: CropOcrState;
  advancedMode: boolean;
  copied: boolean;
  writing: boolean;
  onText: (text: string) => void;
  onClose: () => void;
  onCopy: () => void;
  onWrite: (mode: 'append' | 'replace') => void;
}

function engineLabel(engine: string, confidence: number): string {
  return confidence > 0 ? `${engine} · ${Math.round(confidence * 100)}%` : engine;
}

/** The region OCR result: editable text that can be copied or written into the page's transcript. */
export function CropOcrCard({ ocr, advancedMode, copied, writing, onText, onClose, onCopy, onWrite }: CropOcrCardProps) {
  const { tr } = useLang();
  const blank = ocr.text.trim() === '';
  const button = 'rounded-md border px-2 py-1 text-[11px] font-medium disabled:cursor-not-allowed disabled:opacity-50';
  return (
    <div className="absolute right-3 bottom-3 left-3 z-30 rounded-xl border border-slate-200 bg-white p-3 shadow-xl" data-testid="crop-ocr-card">
      <div className="flex items-center gap-2 text-xs font-semibold text-slate-800">
        {ocr.running && <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden />}
        <span>
          {ocr.running ? tr('本机离线高精度 OCR 识别中…', 'Running local offline OCR…', 'ローカル OCR で認識中…') : tr('框选截图本地 OCR 结果', 'Local OCR of the selection', '選択範囲のローカル OCR 結果')}
          {advancedMode && ocr.engine ? ` (${engineLabel(ocr.engine, ocr.confidence)})` : ''}
        </span>
        <button type="button" onClick={onClose} aria-label={tr('关闭', 'Close', '閉じる')} className="ml-auto rounded p-0.5 text-slate-500 hover:bg-slate-100 hover:text-slate-800">
          <X className="h-3.5 w-3.5" aria-hidden />
        </button>
      </div>
      {ocr.error && <p className="mt-2 rounded-md border border-amber-200 bg-amber-50 px-2 py-1.5 text-[11.5px] text-amber-900">{ocr.error}</p>}
      {!ocr.running && ocr.text !== '' && (
        <>
          <textarea
            rows={4}
            value={ocr.text}
            onChange={(event) => onText(event.target.value)}
            aria-label={tr('识别文字', 'Recognised text', '認識テキスト')}
            className="mt-2 w-full resize-y rounded-md border border-slate-300 bg-white px-2 py-1.5 text-[12.5px] text-slate-900"
          />
          <div className="mt-2 flex flex-wrap justify-end gap-1.5">
            <button type="button" onClick={onCopy} className={`${button} flex items-center gap-1 border-slate-300 bg-white text-slate-700 hover:bg-slate-50`}>
              {copied ? <Check className="h-3 w-3" aria-hidden /> : <Copy className="h-3 w-3" aria-hidden />}
              {copied ? tr('已复制', 'Copied', 'コピー済み') : tr('复制文字', 'Copy text', 'テキストをコピー')}
            </button>
            <button type="button" disabled={writing || blank} onClick={() => onWrite('append')} className={`${button} border-indigo-200 bg-indigo-50 text-indigo-800 hover:bg-indigo-100`}>
              {tr('追加到右侧正文', 'Append to transcript', '右の本文に追記')}
            </button>
            <button type="button" disabled={writing || blank} onClick={() => onWrite('replace')} className={`${button} border-slate-300 bg-white text-slate-700 hover:bg-slate-50`}>
              {tr('替换右侧正文', 'Replace transcript', '右の本文を置換')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
