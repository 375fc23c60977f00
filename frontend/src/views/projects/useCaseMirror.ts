// The project editor's offline-mirror actions: create or refresh, sync back, release.
import { useCallback, useEffect, useState } from 'react';
import { client } from '../../core/client';
import { countEn, type Tr } from '../../core/lang';
import { errorText } from '../import/progressEvents';
import { pickFolder } from './pickFolder';
import { reportOf, type MirrorReportData } from './mirrorReport';
import { formatBytes } from './projectList';
import type { CaseMirrorStatus, CaseMirrorSyncResult, FolderBusy } from './mirrorTypes';
import type { ProjectRecord } from './projectTypes';

interface MirrorDeps {
  project: ProjectRecord;
  folder: string;
  tr: Tr;
  busy: FolderBusy;
  setBusy: (busy: FolderBusy) => void;
  setError: (text: string | null) => void;
  setNotice: (text: string | null) => void;
  onCaseMutated: (caseId: string) => void | Promise<void>;
}

export function createNotice(tr: Tr, r: CaseMirrorSyncResult): string {
  const n = r.copied_files;
  const total = r.status?.mirror_file_count ?? 0;
  const size = formatBytes(r.status?.mirror_total_bytes);
  return tr(
    `✓ 外出/图书馆离线镜像已就绪（新增/更新 ${n} 份，共 ${total} 份 · ${size}）。断网后可随时离线查阅全部原件与拖入新文献。`,
    `✓ Offline mirror ready (${n} synced, ${countEn(total, 'file')} · ${size}).`,
    `✓ オフラインミラー準備完了（${n} 件同期・計 ${total} 件 / ${size}）。`,
  );
}

export function syncBackNotice(tr: Tr, r: CaseMirrorSyncResult): string {
  const conflicts = r.conflict_renamed > 0 ? `（含 ${r.conflict_renamed} 份同名异构自动保留副本）` : '';
  return tr(
    `✓ 双向增量同步完成：写回主目录 ${r.pushed_to_source} 份，从主目录拉取 ${r.pulled_from_source} 份${conflicts}。`,
    `✓ Synced with primary folder: pushed ${r.pushed_to_source}, pulled ${r.pulled_from_source}.`,
    `✓ メインフォルダとの増分同期完了：書き戻し ${r.pushed_to_source} 件・取得 ${r.pulled_from_source} 件。`,
  );
}

export function useCaseMirror({ project, folder, tr, busy, setBusy, setError, setNotice, onCaseMutated }: MirrorDeps) {
  const [status, setStatus] = useState<CaseMirrorStatus | null>(null);
  const [report, setReport] = useState<MirrorReportData | null>(null);

  useEffect(() => {
    let live = true;
    setStatus(null);
    setReport(null);
    client
      .getCaseMirrorStatus({ caseId: project.id })
      .then((answer) => {
        if (live) setStatus(answer);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [project.id]);

  const refreshStatus = useCallback(async () => {
    setStatus(await client.getCaseMirrorStatus({ caseId: project.id }));
  }, [project.id]);

  const syncDown = async (custom: boolean) => {
    if (busy) return;
    let customDir: string | null = null;
    if (custom) {
      const picked = await pickFolder(
        tr(
          '选择本机离线镜像保存目录（请选择本机内置硬盘上的空文件夹）',
          'Choose local disk folder for offline mirror',
          'ローカルオフラインミラーの保存先フォルダを選択',
        ),
      ).catch(() => null);
      if (!picked) return;
      customDir = picked.trim();
    }
    setBusy('sync_down');
    setError(null);
    setNotice(null);
    setReport(null);
    try {
      const typed = folder.trim();
      if (typed !== '' && typed !== (project.source_dir ?? '')) {
        await client.setCaseSourceDir({ caseId: project.id, sourceDir: typed });
      }
      const result = await client.syncCaseOfflineMirror({ caseId: project.id, customMirrorDir: customDir });
      setStatus(result.status);
      setReport(reportOf(result));
      await onCaseMutated(project.id);
      setNotice(createNotice(tr, result));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(null);
    }
  };

  const syncUp = async () => {
    if (busy) return;
    setBusy('sync_up');
    setError(null);
    setNotice(null);
    setReport(null);
    try {
      const result = await client.syncMirrorBackToSource({ caseId: project.id });
      setStatus(result.status);
      setReport(reportOf(result));
      await onCaseMutated(project.id);
      setNotice(syncBackNotice(tr, result));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(null);
    }
  };

  const release = async () => {
    if (busy) return;
    setBusy('release');
    setError(null);
    setNotice(null);
    setReport(null);
    try {
      await client.releaseCaseOfflineMirror({ caseId: project.id });
      await refreshStatus();
      await onCaseMutated(project.id);
      setNotice(
        tr(
          '已安全释放本机离线镜像空间（主目录原文件保持完好）。',
          'Local offline mirror released safely (primary folder untouched).',
          'ローカルオフラインミラーを安全に解放しました（元フォルダはそのまま保持）。',
        ),
      );
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(null);
    }
  };

  return { status, report, refreshStatus, syncDown, syncUp, release };
}
