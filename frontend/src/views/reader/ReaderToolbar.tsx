import { Crop, ExternalLink, FolderOpen, Maximize, Minus, Plus, RotateCw } from 'lucide-react';
import type { PaneMode } from '../../core/readerRules';
import { useCanReveal } from '../../hooks/useCanReveal';
import { useLang } from '../../hooks/useLang';

interface ReaderToolbarProps {
  paneMode: PaneMode;
  native: boolean;
  zoom: number;
  hasImage: boolean;
  cropAvailable: boolean;
  cropMode: boolean;
  canOpenOriginal: boolean;
  onPaneMode: (mode: PaneMode) => void;
  onZoomOut: () => void;
  onZoomIn: () => void;
  onResetView: () => void;
  onRotate: () => void;
  onToggleCrop: () => void;
  onOpenOriginal: () => void;
  onRevealOriginal: () => void;
}

/** The reader's second line: panes, zoom, rotation, crop OCR and the original on disk. */
export function ReaderToolbar(props: ReaderToolbarProps) {
  const { tr } = useLang();
  const { paneMode, native } = props;
  // Hidden where nothing could show the file's folder (a browser with no desktop behind the core).
  const revealable = useCanReveal();
  const seg = (on: boolean) => `rounded px-2 py-0.5 text-[11px] ${on ? 'bg-[var(--pm-surface)] font-medium text-[var(--pm-text)] shadow-sm' : 'text-slate-600 hover:text-slate-800'}`;
  // On a narrow reader (library and chat open beside it) the tools keep their icons and drop their
  // words, which stay in each button's title and accessible name, so the line never wraps.
  const label = 'hidden @min-[46rem]:inline';
  const tool = 'flex items-center gap-1 rounded-md border border-slate-200 bg-white px-1.5 py-0.5 text-[11px] text-slate-700 hover:bg-slate-50 disabled:opacity-40';

  return (
    <div className="@container flex min-w-0 flex-wrap items-center gap-1.5 border-b border-slate-200 px-3 py-1" data-testid="reader-toolbar">
      <div className="flex rounded-md bg-slate-100 p-0.5" role="group" aria-label={tr('窗格', 'Panes', 'ペイン')}>
        <button type="button" aria-pressed={paneMode === 'split'} className={seg(paneMode === 'split')} onClick={() => props.onPaneMode('split')} title={tr('左图右文双栏对照（支持中间拖拽调宽）', 'Scan left, transcript right (drag the divider to resize)', '左に原本、右に本文の二画面（中央をドラッグで幅調整）')} data-testid="pane-split">
          {tr('双栏', 'Split', '二画面')}
        </button>
        <button
          type="button"
          aria-pressed={paneMode === 'image'}
          className={seg(paneMode === 'image')}
          onClick={() => props.onPaneMode('image')}
          title={native ? tr('关闭右侧转录窗口，全宽沉浸查看原生电子原件', 'Hide the transcript and show the native original full width', '本文を閉じて電子原本を全幅で表示') : tr('关闭右侧转录窗口，全宽沉浸查看扫描原图', 'Hide the transcript and show the scan full width', '本文を閉じてスキャン原本を全幅で表示')}
          data-testid="pane-image"
        >
          {native ? tr('仅原件', 'Original', '原本のみ') : tr('仅原图', 'Scan', '原画像のみ')}
        </button>
        <button type="button" aria-pressed={paneMode === 'text'} className={seg(paneMode === 'text')} onClick={() => props.onPaneMode('text')} title={tr('关闭左侧原图窗口，全宽精读结构化转录文本', 'Hide the scan and read the transcript full width', '原本を閉じて構造化本文を全幅で精読')} data-testid="pane-text">
          {tr('仅转录', 'Transcript', '本文のみ')}
        </button>
      </div>

      {paneMode !== 'text' && (
        <div className="flex items-center gap-1">
          <button type="button" className={tool} onClick={props.onZoomOut} title={tr('缩小', 'Zoom out', '縮小')} aria-label={tr('缩小', 'Zoom out', '縮小')} data-testid="zoom-out">
            <Minus className="h-3 w-3" aria-hidden />
          </button>
          <span className="w-11 text-center text-[11px] text-slate-700 tabular-nums" data-testid="zoom-value">
            {Math.round(props.zoom * 100)}%
          </span>
          <button type="button" className={tool} onClick={props.onZoomIn} title={tr('放大（最高 500%）', 'Zoom in (up to 500%)', '拡大（最大 500%）')} aria-label={tr('放大（最高 500%）', 'Zoom in (up to 500%)', '拡大（最大 500%）')} data-testid="zoom-in">
            <Plus className="h-3 w-3" aria-hidden />
          </button>
          <button type="button" className={tool} onClick={props.onResetView} title={tr('重置缩放与位置', 'Reset zoom and position', 'ズームと位置をリセット')} aria-label={tr('重置缩放与位置', 'Reset zoom and position', 'ズームと位置をリセット')} data-testid="zoom-reset">
            <Maximize className="h-3 w-3" aria-hidden />
          </button>
          {!native && (
            <button type="button" className={tool} onClick={props.onRotate} title={tr('顺时针旋转 90°', 'Rotate 90° clockwise', '時計回りに 90° 回転')} aria-label={tr('顺时针旋转 90°', 'Rotate 90° clockwise', '時計回りに 90° 回転')} data-testid="rotate">
              <RotateCw className="h-3 w-3" aria-hidden />
            </button>
          )}
          {!native && props.hasImage && props.cropAvailable && (
            <button
              type="button"
              aria-pressed={props.cropMode}
              className={`${tool} ${props.cropMode ? 'border-indigo-300 bg-indigo-50 text-indigo-800' : ''}`}
              onClick={props.onToggleCrop}
              aria-label={tr('框选 OCR', 'Crop OCR', '範囲 OCR')}
              title={tr(
                '框选截图本地 OCR：在原图上拖拽画框，调用本机离线高精度引擎识别文字并可一键填入右侧转录',
                'Crop OCR: drag a box on the scan to recognise its text offline and write it into the transcript',
                '範囲 OCR：原本上をドラッグで囲むとローカルで文字認識し、右の本文に反映できます',
              )}
            >
              <Crop className="h-3 w-3" aria-hidden />
              <span className={label}>{tr('框选 OCR', 'Crop OCR', '範囲 OCR')}</span>
            </button>
          )}
        </div>
      )}

      <div className="ml-auto flex items-center gap-1">
        <button type="button" className={tool} disabled={!props.canOpenOriginal} onClick={props.onOpenOriginal} title={tr('使用系统默认应用打开原文件', 'Open the original file in its default application', '既定のアプリで元ファイルを開く')} aria-label={tr('打开原件', 'Open Original', '原本を開く')} data-testid="open-original">
          <ExternalLink className="h-3 w-3" aria-hidden />
          <span className={label}>{tr('打开原件', 'Open Original', '原本を開く')}</span>
        </button>
        {revealable && (
          <button type="button" className={tool} disabled={!props.canOpenOriginal} onClick={props.onRevealOriginal} title={tr('在文件管理器中显示', 'Show in File Manager', 'ファイルマネージャで表示')} aria-label={tr('在文件管理器中显示', 'Show in File Manager', 'ファイルマネージャで表示')} data-testid="reveal-original">
            <FolderOpen className="h-3 w-3" aria-hidden />
            <span className={label}>{tr('在文件管理器中显示', 'Show in File Manager', 'ファイルマネージャで表示')}</span>
          </button>
        )}
      </div>
    </div>
  );
}
