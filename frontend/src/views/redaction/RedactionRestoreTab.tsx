// The restore tab: real names back into a pasted text, or into a file written beside the input.
import { countEn } from '../../core/lang';
import { WrittenFile } from '../../components/WrittenFile';
import { X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { client } from '../../core/client';
import { onDragDrop } from '../../core/dragDrop';
import { useLang } from '../../hooks/useLang';
import type { Feedback } from './feedback';
import { openFileDialog, saveDialog } from './fileDialogs';
import { errorText, firstRestorable, inRestoreZone, restoredCount, restoredInPlacePath, restoredSaveAsPath, sizeText } from './redactionLogic';

interface TextResult {
  restored_text: string;
  exact_replacements: number;
  fuzzy_replacements: number;
  unique_tokens_restored: number;
  unresolved_tokens: string[];
}

interface FileResult {
  output_path: string;
  exact_replacements: number;
  fuzzy_replacements: number;
  unresolved_tokens: string[];
  size_bytes: number;
}

interface Props {
  caseId: string;
  resetSeq: number;
  feedback: Feedback;
}

const button = 'rounded-lg px-3 py-1.5 text-xs font-medium disabled:opacity-50';

export function RedactionRestoreTab({ caseId, resetSeq, feedback }: Props) {
  const { tr } = useLang();
  const [text, setText] = useState('');
  const [textResult, setTextResult] = useState<TextResult | null>(null);
  const [copied, setCopied] = useState(false);
  const [filePath, setFilePath] = useState<string | null>(null);
  const [fileResult, setFileResult] = useState<FileResult | null>(null);
  const [textBusy, setTextBusy] = useState(false);
  const [fileBusy, setFileBusy] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const zoneRef = useRef<HTMLDivElement>(null);
  const feedbackRef = useRef(feedback);
  feedbackRef.current = feedback;
  const trRef = useRef(tr);
  trRef.current = tr;

  useEffect(() => {
    setTextResult(null);
    setFileResult(null);
    setFilePath(null);
  }, [resetSeq]);

  useEffect(
    () =>
      onDragDrop((event) => {
        if (event.type === 'leave') {
          setDragOver(false);
          return;
        }
        const rect = zoneRef.current?.getBoundingClientRect() ?? null;
        const inside = inRestoreZone(rect, event.position, window.devicePixelRatio);
        if (event.type !== 'drop') {
          setDragOver(inside);
          return;
        }
        setDragOver(false);
        if (!inside) return;
        const path = firstRestorable(event.paths);
        if (!path) {
          feedbackRef.current.error(
            trRef.current(
              '方式二仅支持拖入 .docx、.md 或 .txt 格式的可编辑文档进行还原。',
              'Mode two restores only editable .docx, .md or .txt documents dropped here.',
              '方式 2 で復元できるのは、ドロップした .docx・.md・.txt 形式の編集可能な文書のみです。',
            ),
          );
          return;
        }
        setFilePath(path);
        setFileResult(null);
      }),
    [],
  );

  const restoreText = async () => {
    setTextBusy(true);
    feedback.clear();
    try {
      setTextResult(await client.restoreRedactedText({ caseId, text }));
    } catch (reason) {
      feedback.error(errorText(reason));
    } finally {
      setTextBusy(false);
    }
  };

  const copy = async () => {
    if (!textResult) return;
    try {
      await navigator.clipboard.writeText(textResult.restored_text);
      setCopied(true);
      window.setTimeout(() => setCopied(false), 1800);
    } catch (reason) {
      feedback.error(errorText(reason));
    }
  };

  const pick = async () => {
    try {
      const path = await openFileDialog(tr('选择文件', 'Choose a file', 'ファイルを選択'), [
        { name: tr('外部 Agent 加工成果 (.docx / .md / .txt)', 'Work from outside agents (.docx / .md / .txt)', '外部エージェントの加工成果 (.docx / .md / .txt)'), extensions: ['docx', 'md', 'markdown', 'txt'] },
      ]);
      if (path) {
        setFilePath(path);
        setFileResult(null);
      }
    } catch (reason) {
      feedback.error(errorText(reason));
    }
  };

  const restoreFile = async (outputPath: string) => {
    if (!filePath) return;
    setFileBusy(true);
    feedback.clear();
    try {
      setFileResult(await client.restoreRedactedFile({ caseId, inputPath: filePath, outputPath }));
    } catch (reason) {
      feedback.error(errorText(reason));
    } finally {
      setFileBusy(false);
    }
  };

  const saveAs = async () => {
    if (!filePath) return;
    try {
      const out = await saveDialog(tr('另存为…', 'Save As…', '名前を付けて保存…'), restoredSaveAsPath(filePath), []);
      if (out) await restoreFile(out);
    } catch (reason) {
      feedback.error(errorText(reason));
    }
  };

  const fileName = filePath ? filePath.slice(filePath.lastIndexOf('/') + 1) : '';

  return (
    <div className="grid gap-4 text-sm lg:grid-cols-2" style={{ color: 'var(--pm-text)' }}>
      <section className="flex flex-col gap-2">
        <h2 className="text-xs font-semibold text-slate-700">{tr('方式一：粘贴文本', 'Mode one: paste text', '方式 1：テキストを貼り付け')}</h2>
        <textarea
          className="min-h-[10rem] rounded-lg border border-slate-300 bg-white p-2 font-mono text-xs text-slate-800"
          value={text}
          data-testid="restore-input"
          aria-label={tr('含脱敏代号的文本', 'Text with tokens', '匿名コードを含むテキスト')}
          onChange={(e) => setText(e.target.value)}
        />
        <div>
          <button type="button" className={`${button} bg-indigo-600 text-white`} disabled={textBusy || text.trim() === ''} onClick={() => void restoreText()} data-testid="restore-text-run">
            {tr('一键还原真名', 'Restore Real Names', '実名をワンクリック復元')}
          </button>
        </div>
        {textResult && (
          <div className="flex flex-col gap-2" data-testid="restore-text-result">
            <textarea readOnly className="min-h-[10rem] rounded-lg border border-emerald-300 bg-emerald-50 p-2 font-mono text-xs text-slate-900" value={textResult.restored_text} data-testid="restore-output" aria-label={tr('还原结果', 'Restored text', '復元結果')} />
            <div className="flex flex-wrap items-center gap-3 text-xs text-slate-700">
              <button type="button" className={`${button} border border-slate-300 bg-white text-slate-700`} onClick={() => void copy()}>
                {copied ? tr('已复制终稿', 'Copied', 'コピーしました') : tr('一键复制终稿', 'Copy Final Text', '最終稿をコピー')}
              </button>
              <span>
                {tr(
                  `还原完成：精确替换 ${textResult.exact_replacements} 处（涉及 ${textResult.unique_tokens_restored} 个实体）`,
                  `Restored: ${countEn(textResult.exact_replacements, 'exact replacement')} (${countEn(textResult.unique_tokens_restored, 'entity', 'entities')})`,
                  `復元完了：正確な置換 ${textResult.exact_replacements} 箇所（エンティティ ${textResult.unique_tokens_restored} 件）`,
                )}
                {textResult.fuzzy_replacements > 0 &&
                  tr(
                    `，另有 ${textResult.fuzzy_replacements} 处按变形代号（缺括号、大小写不同等）还原`,
                    `, and ${textResult.fuzzy_replacements} from altered tokens (missing brackets, other case…)`,
                    `、ほかに変形したコード（括弧欠落・大文字小文字違いなど）から ${textResult.fuzzy_replacements} 箇所`,
                  )}
              </span>
            </div>
            {textResult.unresolved_tokens.length > 0 && (
              <p className="text-xs text-amber-800" data-testid="restore-unresolved">
                {tr('未匹配代号：', 'Unmatched tokens: ', '一致しないコード：')}
                {textResult.unresolved_tokens.join(', ')}
              </p>
            )}
          </div>
        )}
      </section>
      <section className="flex flex-col gap-2">
        <h2 className="text-xs font-semibold text-slate-700">{tr('方式二：还原文件', 'Mode two: restore a file', '方式 2：ファイルを復元')}</h2>
        <div
          ref={zoneRef}
          className={`flex min-h-[7rem] flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed p-4 text-center text-xs ${dragOver ? 'border-indigo-500 bg-indigo-50' : 'border-slate-300'}`}
          data-testid="restore-drop-zone"
        >
          {filePath ? (
            <>
              <p className="font-medium text-slate-900">{fileName}</p>
              <p className="break-all font-mono text-slate-600">{filePath}</p>
              <div className="flex gap-2">
                <button type="button" className="text-indigo-700 hover:underline" onClick={() => void pick()}>
                  {tr('更换文件', 'Change File', 'ファイルを変更')}
                </button>
                <button
                  type="button"
                  className="rounded p-0.5 text-slate-500 hover:text-slate-900"
                  aria-label={tr('清除', 'Clear', 'クリア')}
                  onClick={() => {
                    setFilePath(null);
                    setFileResult(null);
                  }}
                >
                  <X className="h-3.5 w-3.5" aria-hidden />
                </button>
              </div>
            </>
          ) : (
            <>
              <p className="text-slate-600">{tr('将 .docx / .md / .txt 文件拖到此处', 'Drop a .docx / .md / .txt file here', '.docx / .md / .txt ファイルをここにドロップ')}</p>
              <button type="button" className={`${button} border border-slate-300 bg-white text-slate-700`} onClick={() => void pick()} data-testid="restore-pick">
                {tr('选择文件…', 'Choose File…', 'ファイルを選択…')}
              </button>
            </>
          )}
        </div>
        <div className="flex gap-2">
          <button type="button" className={`${button} bg-indigo-600 text-white`} disabled={!filePath || fileBusy} onClick={() => filePath && void restoreFile(restoredInPlacePath(filePath))} data-testid="restore-file-run">
            {tr('一键原地还原', 'Restore in Place', 'その場で復元')}
          </button>
          <button type="button" className={`${button} border border-slate-300 bg-white text-slate-700`} disabled={!filePath || fileBusy} onClick={() => void saveAs()}>
            {tr('另存为…', 'Save As…', '名前を付けて保存…')}
          </button>
        </div>
        {fileResult && (
          <div className="rounded-lg border border-emerald-200 bg-emerald-50 p-3 text-xs text-emerald-900" data-testid="restore-file-result">
            <p>
              {tr(
                `文档还原成功：替换 ${restoredCount(fileResult)} 处（${sizeText(fileResult.size_bytes)}）`,
                `Document restored: ${countEn(restoredCount(fileResult), 'replacement')} (${sizeText(fileResult.size_bytes)})`,
                `文書の復元に成功：置換 ${restoredCount(fileResult)} 箇所（${sizeText(fileResult.size_bytes)}）`,
              )}
            </p>
            <WrittenFile path={fileResult.output_path}>
              {fileResult.unresolved_tokens.length > 0 && (
                <p className="text-amber-800">
                  {tr('残留未识别代号：', 'Unrecognised tokens left: ', '未識別のコードが残っています：')}
                  {fileResult.unresolved_tokens.join(', ')}
                </p>
              )}
            </WrittenFile>
          </div>
        )}
      </section>
    </div>
  );
}
