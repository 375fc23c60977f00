import { FolderOpen, FolderPlus, Loader2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { defaultCitationStyle, lensRecord, type CitationStyleId, type LensId } from '../../core/lenses';
import type { PublicSettings } from '../../core/settingsTypes';
import { useLang } from '../../hooks/useLang';
import { errorText } from '../import/progressEvents';
import { GroupField } from './GroupField';
import { LensBlock } from './LensBlock';
import { LevelSelect } from './LevelSelect';
import { pickFolder } from './pickFolder';
import { defaultSecurityLevel, isAboutFolder, proposeNameFromFolder } from './projectList';
import { blankNameText, ErrorBox, FieldLabel, inputCls, NameField, ProjectModal } from './ProjectModal';
import type { CreateCaseInput } from './useProjectHandlers';

interface CreateProjectDialogProps {
  initialGroup: string;
  groups: readonly string[];
  settings: PublicSettings | null;
  onCreateCase: (input: CreateCaseInput) => Promise<void>;
  onCreated: () => void;
  onClose: () => void;
  /** Where focus goes on close when the control that opened the dialog is gone. */
  returnFocusTo?: () => HTMLElement | null;
}

export function CreateProjectDialog({ initialGroup, groups, settings, onCreateCase, onCreated, onClose, returnFocusTo }: CreateProjectDialogProps) {
  const { tr, lang } = useLang();
  const [name, setName] = useState('');
  const [number, setNumber] = useState('');
  const [level, setLevel] = useState<string>(() => defaultSecurityLevel(settings));
  // Until the user picks a level, it follows the active plan, also when the settings arrive after
  // the dialog opened.
  const [levelPicked, setLevelPicked] = useState(false);
  useEffect(() => {
    if (!levelPicked) setLevel(defaultSecurityLevel(settings));
  }, [settings, levelPicked]);
  const pickLevel = (next: string) => {
    setLevelPicked(true);
    setLevel(next);
  };
  const [lens, setLens] = useState<LensId>('general');
  const [question, setQuestion] = useState('');
  const [style, setStyle] = useState<CitationStyleId>('gbt7714');
  const [folder, setFolder] = useState('');
  const [group, setGroup] = useState(initialGroup);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [nameError, setNameError] = useState<string | null>(null);
  const nameNow = useRef(name);
  nameNow.current = name;

  const chooseFolder = async () => {
    const picked = await pickFolder(tr('选择课题文献文件夹（论文、教材或研究资料目录）', 'Choose the project literature folder (papers, textbooks or research materials)', '課題の文献フォルダーを選択（論文・教科書・研究資料）'), folder).catch(() => null);
    if (!picked) return;
    // The name follows the folder until the user writes one of their own.
    const current = nameNow.current.trim();
    if (current === '' || (folder !== '' && current === proposeNameFromFolder(folder))) setName(proposeNameFromFolder(picked));
    setFolder(picked);
  };

  const submit = async () => {
    if (busy) return;
    if (name.trim() === '') {
      setNameError(blankNameText(tr));
      document.getElementById('pm-project-name')?.focus();
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await onCreateCase({
        name: name.trim(),
        caseNumber: number.trim() || null,
        securityLevel: level,
        practiceArea: 'general',
        clientSide: 'na',
        sourceDir: folder.trim() || null,
        groupName: group.trim() || null,
        trialStage: 'first_instance',
        trialStageSource: 'auto',
        clientPartyRole: '',
        discipline: lens,
        researchQuestion: question.trim() || null,
        citationStyle: style,
      });
      onCreated();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  // An error about the chosen folder shows at the folder; any other under the form.
  const folderError = error && isAboutFolder(error, folder) ? error : null;
  const lensInfo = lensRecord(lens, lang);
  return (
    <ProjectModal
      title={tr('新建学术研究 / 伴学课题库', 'New Research / Study Project', '新規研究・学習課題')}
      icon={<FolderPlus className="h-4 w-4" aria-hidden />}
      testId="create-project-dialog"
      onClose={onClose}
      returnFocusTo={returnFocusTo}
      onSubmit={() => void submit()}
      footer={
        <>
          <button type="button" onClick={onClose} className="rounded-lg border border-slate-300 bg-white px-4 py-1.5 text-sm text-slate-700 hover:bg-slate-50">
            {tr('取消', 'Cancel', 'キャンセル')}
          </button>
          <button
            type="submit"
            disabled={busy}
            className="flex items-center gap-1.5 rounded-lg bg-[var(--pm-accent)] px-4 py-1.5 text-sm font-medium text-[var(--pm-accent-fg)] shadow-sm hover:opacity-90 disabled:opacity-60"
          >
            {busy && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />}
            {busy ? tr('创建中…', 'Creating…', '作成中…') : tr('确认创建课题', 'Create Project', '課題を作成')}
          </button>
        </>
      }
    >
      <div className="rounded-xl border border-dashed border-slate-300 bg-slate-50/70 p-3">
        <div className="flex items-center gap-2">
          <button
            type="button"
            onClick={() => void chooseFolder()}
            className="flex shrink-0 items-center gap-1.5 rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-sm font-medium text-slate-700 shadow-xs hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]"
          >
            <FolderOpen className="h-4 w-4" aria-hidden />
            {folder ? tr('更换文件夹…', 'Change folder…', 'フォルダーを変更…') : tr('选择课题资料文件夹…', 'Choose project folder…', '課題資料フォルダーを選択…')}
          </button>
          <span className={`min-w-0 flex-1 text-xs ${folder ? 'truncate font-mono text-slate-700' : 'leading-snug text-slate-400'}`} title={folder || undefined} data-testid="create-folder-path">
            {folder || tr('选定后创建课题即自动扫描该目录文献', 'Once chosen, the folder is scanned when the project is created', '選択すると作成時にフォルダー内の文献を自動スキャン')}
          </span>
          {folder && (
            <button type="button" onClick={() => setFolder('')} aria-label={tr('清除文件夹', 'Clear folder', 'フォルダーをクリア')} className="rounded p-1 text-slate-400 hover:bg-slate-200 hover:text-slate-700">
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          )}
        </div>
      </div>
      <ErrorBox text={folderError} testId="create-folder-error" />
      <NameField value={name} error={nameError} onChange={(next) => {
          setName(next);
          setNameError(null);
        }} autoFocus />
      <LensBlock
        lens={lens}
        style={style}
        question={question}
        onLens={(next) => {
          setLens(next);
          setStyle(defaultCitationStyle(next));
        }}
        onStyle={setStyle}
        onQuestion={setQuestion}
      />
      <div>
        <FieldLabel htmlFor="pm-case-number">{lensInfo.numberLabel}</FieldLabel>
        <input id="pm-case-number" value={number} placeholder={lensInfo.numberPlaceholder} onChange={(event) => setNumber(event.target.value)} className={inputCls} />
      </div>
      <GroupField
        label={tr('课题分组（可选，可直接输入新组名或点选已有分组）', 'Project group (optional: type a new name or pick one)', '課題グループ（任意：新しい名前を入力または既存を選択）')}
        value={group}
        groups={groups}
        onChange={setGroup}
      />
      <LevelSelect value={level} onChange={pickLevel} editing={false} />
      <ErrorBox text={folderError ? null : error} />
    </ProjectModal>
  );
}

