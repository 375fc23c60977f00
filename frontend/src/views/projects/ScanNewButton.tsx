import { RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { client } from '../../core/client';
import { emit, EVENT_DATA_MUTATED } from '../../core/eventBus';
import { useLang } from '../../hooks/useLang';
import { errorText } from '../import/progressEvents';
import type { QueueView } from '../import/useIngestionQueue';
import { pickFolder } from './pickFolder';
import type { ProjectRecord } from './projectTypes';
import { countEn } from '../../core/lang';

interface ScanNewButtonProps {
  activeCase: ProjectRecord | null;
  queue: QueueView;
  className: string;
  onOpenImport: () => void;
  onCaseMutated: (caseId: string) => void;
  onStatus: (kind: 'ok' | 'err', text: string) => void;
}

/** "Scan New": finds the project folder's files not imported yet and queues them for review. */
export function ScanNewButton({ activeCase, queue, className, onOpenImport, onCaseMutated, onStatus }: ScanNewButtonProps) {
  const { tr } = useLang();
  const [running, setRunning] = useState(false);
  const source = activeCase?.source_dir?.trim() ?? '';
  const importing = queue.running || queue.finalizingSync;

  const run = async () => {
    if (!activeCase || running || importing) return;
    const caseId = activeCase.id;
    const name = activeCase.name ?? '';
    setRunning(true);
    try {
      if (!source && !(activeCase.filing_dir ?? '').trim()) {
        const picked = await pickFolder(
          tr(
            `为「${name}」绑定本课题资料文件夹（后续新增文献放入即可一键扫描）`,
            `Bind project folder for "${name}"`,
            `「${name}」の課題フォルダを指定（追加文献をワンクリック取込）`,
          ),
        ).catch(() => null);
        if (!picked) return;
        await client.setCaseSourceDir({ caseId, sourceDir: picked.trim() });
        onCaseMutated(caseId);
        emit(EVENT_DATA_MUTATED, { caseId });
      }
      onStatus('ok', tr('正在后台扫描本课题资料文件夹与核对增量文献…', 'Scanning project folder for new literature in background…', 'バックグラウンドで課題フォルダの増分をスキャン中…'));
      const scan = await client.scanIncrementalCaseFolder({ caseId, targetDir: null });
      const candidates = Array.isArray(scan?.candidates) ? scan.candidates : [];
      if (candidates.length > 0) {
        queue.enqueueIncrementalCandidates(caseId, candidates, 'incremental', true);
        queue.noteLeftOut(scan);
        onOpenImport();
        const n = candidates.length;
        onStatus('ok', tr(`发现 ${n} 份待确认文献，请在弹窗中筛选确认后开始转录`, `Found ${countEn(n, 'file')} — please confirm in the dialog to start transcription`, `未取込文献 ${n} 件を検出しました。確認画面で選択して開始してください`));
        return;
      }
      if (typeof scan?.filing_dir === 'string' && scan.filing_dir.trim() !== '') {
        await client.finalizeIncrementalSync({ caseId, targetDir: null }).catch(() => undefined);
        emit(EVENT_DATA_MUTATED, { caseId });
      }
      onStatus('ok', tr('✓ 本课题资料文件夹无新增未入库文献', '✓ Project folder is up to date', '✓ 未取込の新規文献はありません'));
    } catch (reason) {
      onStatus('err', errorText(reason));
    } finally {
      setRunning(false);
    }
  };

  return (
    <button
      type="button"
      disabled={!activeCase || running || importing}
      onClick={() => void run()}
      data-testid="scan-new-button"
      title={
        source
          ? tr(`一键增量扫描本课题资料文件夹（${source}），仅解析新增文献`, `Incremental scan of project folder (${source})`, `課題フォルダ（${source}）の未取込文献を増分スキャン`)
          : tr('绑定并增量扫描本课题资料文件夹', 'Bind & scan project folder', '課題フォルダを指定して増分スキャン')
      }
      className={className}
      style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
    >
      <RefreshCw className={`h-3.5 w-3.5 ${running ? 'animate-spin' : ''}`} aria-hidden />
      <span className="hidden min-[1440px]:inline">{tr('增量扫描', 'Scan New', '増分スキャン')}</span>
    </button>
  );
}
