import { FolderOpen, Loader2, PencilLine, Trash2, X } from 'lucide-react';
import { useState } from 'react';
import { lensRecord, normalizeCitationStyle, normalizeLens, type CitationStyleId, type LensId } from '../../core/lenses';
import { client } from '../../core/client';
import { useLang } from '../../hooks/useLang';
import { errorText } from '../import/progressEvents';
import { GroupField } from './GroupField';
import { LensBlock } from './LensBlock';
import { LevelSelect } from './LevelSelect';
import { MirrorBox } from './MirrorBox';
import type { FolderBusy } from './mirrorTypes';
import { pickFolder } from './pickFolder';
import { formatBytes } from './projectList';
import { blankNameText, ErrorBox, FieldLabel, inputCls, NameField, ProjectModal } from './ProjectModal';
import type { ProjectRecord, RelocateAnswer } from './projectTypes';
import { useCaseMirror } from './useCaseMirror';
import type { UpdateCaseInput } from './useProjectHandlers';
import { countEn } from '../../core/lang';

interface EditProjectDialogProps {
  project: ProjectRecord;
  groups: readonly string[];
  onUpdateCase: (input: UpdateCaseInput) => Promise<void>;
  onDeleteCase: (caseId: string) => Promise<void>;
  onCaseMutated: (caseId: string) => void;
  onSaved: () => void;
  onClose: () => void;
  /** Where focus goes on close when the control that opened the dialog is gone. */
  returnFocusTo?: () => HTMLElement | null;
}

// What the relocation did, and — when entries stayed behind (hidden items, links, work folders,
// cloud-only files) — that the old folder still holds them and must not be deleted.
function relocationNotice(
  answer: RelocateAnswer,
  tr: (zh: string, en: string, ja: string) => string,
): { text: string; warn: boolean } {
  const size = formatBytes(answer.copied_bytes);
  const dir = answer.new_source_dir;
  const copied = answer.copied_files;
  const copiedEn = copied === 1 ? '1 file' : `${copied} files`;
  const left = (answer.left_behind ?? 0) + (answer.skipped_cloud_only ?? 0);
  if (left === 0) {
    const text = tr(
      `✓ 课题文件夹已迁移至 ${dir}（共复制 ${copied} 份文件 · ${size}；旧目录原件仍保留未删，确认无误后可自行清理）。`,
      `✓ Project folder moved to ${dir} (${copiedEn} copied · ${size}; the originals stay in the old folder — clean it up yourself once everything checks out).`,
      `✓ 課題フォルダーを ${dir} へ移行しました（${copied} 件 · ${size} を複製。旧フォルダーの原本は残してあります。確認後に手動で整理してください）。`,
    );
    return { text, warn: false };
  }
  const text = tr(
    `✓ 课题文件夹已迁移至 ${dir}（共复制 ${copied} 份文件 · ${size}）。另有 ${left} 项未复制（隐藏项、链接、工作文件夹或仅在云端的文件），仍只保存在旧文件夹中，请勿删除旧文件夹。`,
    left === 1
      ? `✓ Project folder moved to ${dir} (${copiedEn} copied · ${size}). 1 more item was not copied (a hidden item, link, work folder or cloud-only file) and exists only in the old folder — do not delete the old folder.`
      : `✓ Project folder moved to ${dir} (${copiedEn} copied · ${size}). ${left} more items were not copied (hidden items, links, work folders or cloud-only files) and exist only in the old folder — do not delete the old folder.`,
    `✓ 課題フォルダーを ${dir} へ移行しました（${copied} 件 · ${size} を複製）。ほかに ${left} 項目（隠し項目・リンク・作業フォルダー・クラウドのみのファイル）は複製されず、旧フォルダーにのみ残っています。旧フォルダーは削除しないでください。`,
  );
  return { text, warn: true };
}

export function EditProjectDialog({ project, groups, onUpdateCase, onDeleteCase, onCaseMutated, onSaved, onClose, returnFocusTo }: EditProjectDialogProps) {
  const { tr, lang } = useLang();
  const initialLens = normalizeLens(project.discipline);
  const [name, setName] = useState(project.name ?? '');
  const [number, setNumber] = useState(project.case_number ?? '');
  const [level, setLevel] = useState(project.security_level ?? 'saas');
  const [lens, setLens] = useState<LensId>(initialLens);
  const [question, setQuestion] = useState(project.research_question ?? '');
  const [style, setStyle] = useState<CitationStyleId>(normalizeCitationStyle(project.citation_style, initialLens));
  const [folder, setFolder] = useState(project.source_dir ?? '');
  const [group, setGroup] = useState(project.group_name ?? '');
  const [busy, setBusy] = useState(false);
  const [folderBusy, setFolderBusy] = useState<FolderBusy>(null);
  const [error, setError] = useState<string | null>(null);
  const [nameError, setNameError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [relocateNotice, setRelocateNotice] = useState<{ text: string; warn: boolean } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  // The project as the dialog opened it: what an edit is measured against.
  const [opened] = useState(() => ({
    folder: (project.source_dir ?? '').trim(),
    group: (project.group_name ?? '').trim(),
    lens: initialLens,
    question: (project.research_question ?? '').trim(),
    style: normalizeCitationStyle(project.citation_style, initialLens),
    base: {
      name: project.name ?? null,
      caseNumber: project.case_number ?? null,
      securityLevel: project.security_level ?? null,
      sourceDir: project.source_dir ?? null,
      groupName: project.group_name ?? null,
      discipline: project.discipline ?? null,
      researchQuestion: project.research_question ?? null,
      citationStyle: project.citation_style ?? null,
    } as Record<string, string | null>,
  }));

  const mirror = useCaseMirror({
    project,
    folder,
    tr,
    busy: folderBusy,
    setBusy: setFolderBusy,
    setError,
    setNotice,
    onCaseMutated,
  });

  const chooseFolder = async () => {
    const picked = await pickFolder(tr('选择课题文献文件夹（论文、教材或研究资料目录）', 'Choose the project literature folder (papers, textbooks or research materials)', '課題の文献フォルダーを選択（論文・教科書・研究資料）')).catch(() => null);
    if (picked) setFolder(picked);
  };

  const relocate = async () => {
    const picked = await pickFolder(
      tr(
        '选择迁移后的新课题文件夹位置（将完整复制原文件并自动更新本课题路径绑定）',
        'Choose the new project folder location (all files are copied and the project binding is updated)',
        '移行先の課題フォルダーを選択（原本をすべて複製し、パスの紐付けを自動更新）',
      ),
    ).catch(() => null);
    if (!picked || folderBusy) return;
    setFolderBusy('relocate');
    setError(null);
    setNotice(null);
    try {
      const answer = await client.relocateCaseSourceDir({ caseId: project.id, newSourceDir: picked });
      setFolder(answer.new_source_dir);
      void mirror.refreshStatus().catch(() => undefined);
      onCaseMutated(project.id);
      setNotice(null);
      setRelocateNotice(relocationNotice(answer, tr));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setFolderBusy(null);
    }
  };

  const save = async () => {
    if (busy) return;
    if (name.trim() === '') {
      setNameError(blankNameText(tr));
      document.getElementById('pm-project-name')?.focus();
      return;
    }
    setBusy(true);
    setError(null);
    try {
      // Only what the user changed is sent; the rest keeps what is stored, whoever changed it.
      const changed = (now: string, was: string) => (now !== was ? now : null);
      await onUpdateCase({
        caseId: project.id,
        name: name.trim(),
        caseNumber: number.trim() || null,
        securityLevel: level,
        practiceArea: null,
        clientSide: null,
        sourceDir: changed(folder.trim(), opened.folder),
        groupName: changed(group.trim(), opened.group),
        trialStage: null,
        trialStageSource: null,
        clientPartyRole: null,
        discipline: changed(lens, opened.lens),
        researchQuestion: changed(question.trim(), opened.question),
        citationStyle: changed(style, opened.style),
        base: opened.base,
      });
      onSaved();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await onDeleteCase(project.id);
      onClose();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const lensInfo = lensRecord(lens, lang);
  const docs = project.doc_count ?? 0;
  const pages = project.page_count ?? 0;
  const projectName = project.name ?? '';
  return (
    <ProjectModal
      title={tr('编辑课题信息与离线目录', 'Edit Project & Offline Mirror', '課題情報とオフラインフォルダーの編集')}
      icon={<PencilLine className="h-4 w-4" aria-hidden />}
      testId="edit-project-dialog"
      onClose={onClose}
      returnFocusTo={returnFocusTo}
      onSubmit={() => void save()}
      footer={
        <>
          <button type="button" onClick={onClose} className="rounded-lg border border-slate-300 bg-white px-4 py-1.5 text-sm text-slate-700 hover:bg-slate-50">
            {tr('关闭', 'Close', '閉じる')}
          </button>
          <button
            type="submit"
            disabled={busy || folderBusy !== null}
            className="flex items-center gap-1.5 rounded-lg bg-[var(--pm-accent)] px-4 py-1.5 text-sm font-medium text-[var(--pm-accent-fg)] shadow-sm hover:opacity-90 disabled:opacity-60"
          >
            {busy && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />}
            {busy ? tr('保存中…', 'Saving…', '保存中…') : tr('保存修改', 'Save Changes', '変更を保存')}
          </button>
        </>
      }
    >
      <NameField value={name} error={nameError} onChange={(next) => {
          setName(next);
          setNameError(null);
        }} />
      <GroupField label={tr('课题分组（留空表示未分组）', 'Project group (blank = ungrouped)', '課題グループ（空欄で未分類）')} value={group} groups={groups} onChange={setGroup} />

      <div className="rounded-xl border border-slate-200 p-3" data-testid="folder-section">
        <FieldLabel>{tr('本课题资料文件夹（增量扫描与右上角拖入文献的保存目录）', 'Project Folder (target for incremental scan & dropped literature)', '課題フォルダ（増分スキャン・ドロップ文献の保存先）')}</FieldLabel>
        <div className="flex items-center gap-2">
          <button
            type="button"
            onClick={() => void chooseFolder()}
            className="flex shrink-0 items-center gap-1 rounded-lg border border-slate-300 bg-white px-2.5 py-1 text-xs font-medium text-slate-700 hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]"
          >
            <FolderOpen className="h-3.5 w-3.5" aria-hidden />
            {folder ? tr('更换…', 'Change…', '変更…') : tr('选择目录…', 'Choose…', '選択…')}
          </button>
          <span
            className={`min-w-0 flex-1 truncate rounded-md bg-slate-50 px-2 py-1.5 font-mono text-xs ${folder ? 'text-slate-700' : 'text-slate-500'}`}
            title={folder || tr('尚未绑定', 'Not bound', '未設定')}
            data-testid="edit-folder-path"
          >
            {folder || tr('未绑定课题资料文件夹', 'No folder bound', '課題フォルダ未設定')}
          </span>
          {folder && (
            <button
              type="button"
              onClick={() => setFolder('')}
              title={tr('解除绑定', 'Unbind folder', '紐付け解除')}
              aria-label={tr('解除绑定', 'Unbind folder', '紐付け解除')}
              className="rounded p-1 text-slate-500 hover:bg-slate-100 hover:text-slate-700"
            >
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          )}
        </div>
        {(folder.trim() !== '' || project.source_dir || project.local_mirror_dir || mirror.status?.local_mirror_dir) && (
          <MirrorBox
            status={mirror.status}
            folder={folder}
            busy={folderBusy}
            notice={notice}
            report={mirror.report}
            onSyncDown={(custom) => void mirror.syncDown(custom)}
            onSyncUp={() => void mirror.syncUp()}
            onRelease={() => void mirror.release()}
            onRelocate={() => void relocate()}
            onReveal={(path) => void client.revealInFinder({ path }).catch((reason) => setError(errorText(reason)))}
          />
        )}
        {relocateNotice && (
          <p
            className={`mt-2 rounded-md px-2 py-1.5 text-xs ${relocateNotice.warn ? 'bg-amber-50 text-amber-800' : 'bg-emerald-50 text-emerald-700'}`}
            data-testid="relocate-notice"
            data-tone={relocateNotice.warn ? 'warning' : 'success'}
          >
            {relocateNotice.text}
          </p>
        )}
      </div>

      <LensBlock lens={lens} style={style} question={question} onLens={setLens} onStyle={setStyle} onQuestion={setQuestion} />
      <div>
        <FieldLabel htmlFor="pm-case-number">{lensInfo.numberLabel}</FieldLabel>
        <input id="pm-case-number" value={number} placeholder={lensInfo.numberPlaceholder} onChange={(event) => setNumber(event.target.value)} className={inputCls} />
      </div>
      <LevelSelect value={level} onChange={setLevel} editing />
      <ErrorBox text={error} />

      <div className="border-t border-slate-100 pt-3">
        {!confirmDelete ? (
          <button type="button" onClick={() => setConfirmDelete(true)} className="flex items-center gap-1 text-xs text-red-600 hover:underline">
            <Trash2 className="h-3.5 w-3.5" aria-hidden />
            {tr('删除整个研究课题库…', 'Delete entire research project…', '研究課題全体を削除…')}
          </button>
        ) : (
          <div className="rounded-lg border border-red-200 bg-red-50 p-3" data-testid="delete-confirm">
            <p className="text-[13px] leading-relaxed text-red-800">
              {tr(
                `确定删除研究课题「${projectName}」及其下 ${docs} 篇文献 / ${pages} 页索引吗？（仅清理本地数据库记录，磁盘上的原始文献文件不会被删除）`,
                `Delete research project "${projectName}" with its ${countEn(docs, 'source')} / ${countEn(pages, 'indexed page')}? (Only the local database records are removed; the original files on disk are not deleted)`,
                `研究課題「${projectName}」とその文献 ${docs} 件 / ${pages} 頁の索引を削除しますか？（ローカルデータベースの記録のみ削除し、ディスク上の原本ファイルは削除されません）`,
              )}
            </p>
            <div className="mt-2 flex justify-end gap-2">
              <button type="button" onClick={() => setConfirmDelete(false)} className="rounded-md border border-slate-300 bg-white px-3 py-1 text-xs text-slate-700 hover:bg-slate-50">
                {tr('取消', 'Cancel', 'キャンセル')}
              </button>
              <button type="button" disabled={busy} onClick={() => void remove()} className="pm-danger-button rounded-md px-3 py-1 text-xs font-medium text-white disabled:opacity-60">
                {tr('确认永久删除', 'Confirm Delete', '完全に削除')}
              </button>
            </div>
          </div>
        )}
      </div>
    </ProjectModal>
  );
}
