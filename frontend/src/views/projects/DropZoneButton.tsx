import { FileDown, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { client } from '../../core/client';
import { dropLabel, IDLE_DROP_FLAGS, inDropZone, onDragDrop, reduceDrop, type DropAction, type DropContext, type DropFlags } from '../../core/dragDrop';
import { emit, EVENT_DATA_MUTATED } from '../../core/eventBus';
import { useLang } from '../../hooks/useLang';
import { pickPaths } from '../import/importCommands';
import { errorText } from '../import/progressEvents';
import type { QueueView } from '../import/useIngestionQueue';
import { pickFolder } from './pickFolder';
import type { ProjectRecord } from './projectTypes';
import { countEn } from '../../core/lang';

interface DropZoneButtonProps {
  activeCase: ProjectRecord | null;
  queue: QueueView;
  onOpenImport: () => void;
  onCaseMutated: (caseId: string) => void;
  onStatus: (kind: 'ok' | 'err', text: string) => void;
  /** The new-project or edit-project dialog is open: drags are not taken then. */
  dialogOpen?: boolean;
}

// Files received from elsewhere are copied into the project folder without duplicates, then the
// folder is scanned and what is new goes to the import review.
export function DropZoneButton({ activeCase, queue, onOpenImport, onCaseMutated, onStatus, dialogOpen = false }: DropZoneButtonProps) {
  const { tr } = useLang();
  const buttonRef = useRef<HTMLButtonElement>(null);
  const flagsRef = useRef<DropFlags>(IDLE_DROP_FLAGS);
  const [flags, setFlags] = useState<DropFlags>(IDLE_DROP_FLAGS);
  const staging = flags.staging;

  const apply = (action: DropAction, context: DropContext): string[] | null => {
    const step = reduceDrop(flagsRef.current, action, context);
    flagsRef.current = step.flags;
    setFlags(step.flags);
    return step.stage;
  };
  const setStaging = (running: boolean) => apply({ type: 'staging', running }, { accepting: false, inZone: false });

  const stage = async (paths: string[]) => {
    if (!activeCase || paths.length === 0) return;
    const caseId = activeCase.id;
    setStaging(true);
    try {
      let answer = await client.stageDroppedFilesToCase({ caseId, paths, fallbackSourceDir: null });
      if (answer.needs_source_dir) {
        const folder = await pickFolder(
          tr(
            `请先指定「${activeCase.name}」的本课题资料文件夹（拖入的文献将自动存入此处）`,
            `First choose the project folder of "${activeCase.name}" (dropped files are stored there)`,
            `先に「${activeCase.name}」の課題資料フォルダーを指定してください（投入した文献はここへ保存されます）`,
          ),
        ).catch(() => null);
        if (!folder) return;
        answer = await client.stageDroppedFilesToCase({ caseId, paths, fallbackSourceDir: folder });
        onCaseMutated(caseId);
      }
      const candidates = Array.isArray(answer.scan?.candidates) ? answer.scan.candidates : [];
      if (candidates.length > 0) {
        queue.enqueueIncrementalCandidates(caseId, candidates, 'drop', true);
        queue.noteLeftOut(answer.scan);
        onOpenImport();
        onStatus(
          'ok',
          tr(
            `已存入课题夹 ${answer.copied_files} 份，发现 ${candidates.length} 份待确认文献，请确认后开始转录`,
            `Stored ${countEn(answer.copied_files, 'file')} in the project folder; ${countEn(candidates.length, 'source')} await your review before transcription`,
            `課題フォルダーへ ${answer.copied_files} 件保存、確認待ちの文献 ${candidates.length} 件。確認後に転写を開始してください`,
          ),
        );
      } else if (answer.copied_files > 0) {
        onStatus('ok', tr(`已复制 ${answer.copied_files} 份文件至本课题资料文件夹`, `Copied ${countEn(answer.copied_files, 'file')} into the project folder`, `${answer.copied_files} 件を課題資料フォルダーへ複製しました`));
      } else if (answer.dedup_skipped > 0 || answer.already_in_folder > 0) {
        onStatus('ok', tr('文献已在本课题资料文件夹且已入库，无需重复复制', 'These files are already in the project folder and imported; nothing to copy', '文献は既に課題フォルダーにあり取込済みのため、複製は不要です'));
      }
      emit(EVENT_DATA_MUTATED, { caseId });
    } catch (reason) {
      // A refused staging is a failed import: it stays visible after the chip fades.
      const text = errorText(reason);
      queue.reportFailure(text);
      onStatus('err', text);
    } finally {
      setStaging(false);
    }
  };

  const choose = async () => {
    const paths = await pickPaths({
      multiple: true,
      title: tr(
        '选择收到的一份或多份文献或 ZIP 压缩包（复制到本课题资料文件夹并打开确认清单）',
        'Choose one or more received files or ZIP archives (copied into the project folder, then reviewed)',
        '受け取った文献または ZIP を選択（課題資料フォルダーへ複製し確認リストを開く）',
      ),
    }).catch(() => [] as string[]);
    await stage(paths);
  };

  // The window's own drag handling would open a dropped file in place of the interface.
  useEffect(() => {
    const suppress = (event: DragEvent) => event.preventDefault();
    window.addEventListener('dragover', suppress);
    window.addEventListener('drop', suppress);
    return () => {
      window.removeEventListener('dragover', suppress);
      window.removeEventListener('drop', suppress);
    };
  }, []);

  // The subscription lives as long as the button; it reads the current project through a ref.
  const latest = useRef({ accepting: false, stage });
  latest.current = { accepting: activeCase !== null && !dialogOpen, stage };
  useEffect(
    () =>
      onDragDrop((event) => {
        const rect = buttonRef.current?.getBoundingClientRect() ?? null;
        const inZone = event.type !== 'leave' && inDropZone(rect, event.position, window.devicePixelRatio);
        const paths = apply(event, { accepting: latest.current.accepting, inZone });
        if (paths) void latest.current.stage(paths);
      }),
    [], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const label = dropLabel(flags);
  const active = label !== 'rest' || staging;
  const words = staging
    ? tr('正在存入…', 'Storing…', '保存中…')
    : label === 'release'
      ? tr('松开存入', 'Drop Now', 'ここで離す')
      : label === 'here'
        ? tr('拖入此处', 'Drop Here', 'ここへドロップ')
        : tr('拖入文献', 'Drop Files', '文献を投入');
  const folder = activeCase?.source_dir ?? '';
  return (
    <button
      ref={buttonRef}
      type="button"
      disabled={!activeCase || staging}
      onClick={() => void choose()}
      data-testid="drop-zone"
      data-drag={label}
      title={
        folder
          ? tr(
              `将外部收到的文献资料拖入此区域（或点击选择），自动复制到本课题资料文件夹（${folder}）并解析入库`,
              `Drop files received from elsewhere here (or click to choose); they are copied into the project folder (${folder}) and imported`,
              `外部から受け取った文献をここへドロップ（またはクリックで選択）すると課題資料フォルダー（${folder}）へ複製し取り込みます`,
            )
          : tr(
              '将外部收到的文献直接拖入此区域（或点击选择），自动存入本课题资料文件夹',
              'Drop files received from elsewhere here (or click to choose); they are stored in the project folder',
              '外部から受け取った文献をここへドロップ（またはクリックで選択）すると課題資料フォルダーへ保存します',
            )
      }
      aria-label={words}
      className={`flex h-8 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg border border-dashed px-2.5 text-xs transition hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)] disabled:cursor-not-allowed disabled:opacity-50 ${
        active ? 'border-[var(--pm-accent)] bg-[var(--pm-accent-soft)] font-medium text-[var(--pm-accent)]' : 'border-slate-300 bg-white/70 text-slate-600'
      } ${label === 'release' ? 'border-solid ring-2 ring-[var(--pm-accent)]/40' : ''}`}
    >
      {staging ? <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <FileDown className="h-3.5 w-3.5" aria-hidden />}
      {/* At rest the words show on wide windows only; during a drag or a staging at every width. */}
      <span className={active ? 'inline' : 'hidden min-[1440px]:inline'} data-testid="drop-zone-label">
        {words}
      </span>
    </button>
  );
}
