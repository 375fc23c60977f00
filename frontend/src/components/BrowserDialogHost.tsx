// Draws the in-page file and message dialogs that stand in for the shell's native ones in a browser.
import { ArrowUp, File, Folder, FolderPlus, Link2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type FormEvent } from 'react';
import {
  answerRequest,
  dialogRequests,
  pathAnswer,
  subscribeDialogRequests,
  type MessageRequest,
  type PathRequest,
} from '../core/browserDialog';
import {
  acceptStep,
  browserPlaces,
  createFolder,
  fieldAfterFilePick,
  fieldInFolder,
  inspectPath,
  isFullPath,
  joinPath,
  listFolder,
  promptErrorText,
  promptStart,
  shownEntries,
  splitPath,
  type FolderListing,
} from '../core/fileBrowser';
import { useLang } from '../hooks/useLang';
import { formatBytes } from '../views/projects/projectList';
import { Dialog, DialogTitle } from './Dialog';

const panelClass = 'w-full max-w-md rounded-xl border border-slate-200 bg-white p-5 text-slate-900 shadow-xl';
const wideClass = 'flex w-full max-w-2xl flex-col rounded-xl border border-slate-200 bg-white p-5 text-slate-900 shadow-xl';
const primaryClass = 'rounded-lg bg-teal-700 px-4 py-1.5 text-sm font-medium text-white hover:bg-teal-800';
const secondaryClass = 'rounded-lg border border-slate-300 bg-white px-4 py-1.5 text-sm text-slate-700 hover:bg-slate-50';

type Phase = { kind: 'idle' } | { kind: 'busy' } | { kind: 'overwrite'; path: string };

function PathDialog({ request }: { request: PathRequest }) {
  const { tr } = useLang();
  const [typed, setTyped] = useState(request.save || !isFullPath(request.defaultPath) ? '' : request.defaultPath);
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const [newFolder, setNewFolder] = useState<string | null>(null);
  const typedRef = useRef(typed);
  typedRef.current = typed;
  // Once the user has typed, the prompt's first listing leaves the field alone.
  const touched = useRef(false);
  // The field takes typing once its starting value is in: a starting value that arrived while
  // the user (or a test) was replacing the text would otherwise land between the selection
  // and the typed text, and the two would be joined.
  const [ready, setReady] = useState(false);
  const edit = (value: string) => {
    touched.current = true;
    setTyped(value);
  };
  const seq = useRef(0);
  // A save prompt's file name, kept while the user opens folders by typing their paths.
  const saveName = useRef('');

  // Lists `folder` and, when that worked, puts the path field in it.
  const openFolder = useCallback(
    async (folder: string, field?: string, first = false) => {
      const mine = ++seq.current;
      setError(null);
      try {
        const next = await listFolder(folder);
        if (mine !== seq.current) return;
        setListing(next);
        if (first && touched.current) return;
        const shown = fieldInFolder(request, next.path, field ?? typedRef.current);
        if (request.save) saveName.current = splitPath(shown).name;
        setTyped(shown);
      } catch (reason) {
        if (mine !== seq.current) return;
        setError(promptErrorText(reason, tr));
      }
    },
    [request, tr],
  );

  useEffect(() => {
    let live = true;
    browserPlaces()
      .then((places) => {
        if (!live) return;
        const start = promptStart(request, places.documents);
        if (!touched.current) setTyped(start.field);
        setReady(true);
        if (request.save) saveName.current = splitPath(start.field).name;
        void openFolder(start.folder, start.field, true);
      })
      .catch((reason) => {
        if (!live) return;
        setReady(true);
        setError(promptErrorText(reason, tr));
      });
    return () => {
      live = false;
    };
    // Once per prompt.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const heading =
    request.title ||
    (request.save
      ? tr('保存到', 'Save to', '保存先')
      : request.directory
        ? tr('选择文件夹', 'Choose a folder', 'フォルダーを選択')
        : request.multiple
          ? tr('选择文件', 'Choose files', 'ファイルを選択')
          : tr('选择文件', 'Choose a file', 'ファイルを選択'));
  const hint = request.multiple
    ? tr('每行一个完整路径（点选文件即可加入）', 'One full path per line (click files to add them)', '1 行に 1 つのフルパス（ファイルをクリックで追加）')
    : tr('完整路径（可直接输入，~ 表示主文件夹）', 'Full path (type one, or browse; ~ is your home folder)', 'フルパス（直接入力も可、~ はホームフォルダー）');
  const cancel = () => answerRequest(request.id, null);

  const accept = async (event?: FormEvent) => {
    event?.preventDefault();
    if (phase.kind === 'busy') return;
    if (request.multiple) return answerRequest(request.id, pathAnswer(typed, true));
    const path = pathAnswer(typed, false);
    if (path === null) return answerRequest(request.id, null);
    setPhase({ kind: 'busy' });
    setError(null);
    try {
      const step = acceptStep(request, await inspectPath(path as string));
      setPhase({ kind: 'idle' });
      if (step.kind === 'answer') answerRequest(request.id, step.path);
      else if (step.kind === 'open-folder') void openFolder(step.folder, joinPath(step.folder, saveName.current));
      else if (step.kind === 'ask-overwrite') setPhase({ kind: 'overwrite', path: step.path });
      else setError(promptErrorText(step.reason, tr));
    } catch (reason) {
      setPhase({ kind: 'idle' });
      setError(promptErrorText(reason, tr));
    }
  };

  const makeFolder = async () => {
    if (!listing || newFolder === null) return;
    setError(null);
    try {
      const made = await createFolder(listing.path, newFolder);
      setNewFolder(null);
      await openFolder(made.path);
    } catch (reason) {
      setError(promptErrorText(reason, tr));
    }
  };

  const entries = listing ? shownEntries(request, listing.entries) : [];
  const fieldClass = 'mt-1 w-full rounded-lg border border-slate-300 bg-white px-3 py-2 font-mono text-sm text-slate-900';
  const toolClass =
    'inline-flex items-center gap-1 rounded-md border border-slate-300 bg-white px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50';
  const overwriteName = phase.kind === 'overwrite' ? splitPath(phase.path).name : '';
  return (
    <Dialog open onClose={cancel} onSubmit={(e) => void accept(e)} className={wideClass} testId="browser-dialog">
      <DialogTitle className="mb-3 text-base font-semibold">{heading}</DialogTitle>
      <label className="block text-xs text-slate-600">
        {hint}
        {request.multiple ? (
          <textarea name="path" data-autofocus readOnly={!ready} value={typed} onChange={(e) => edit(e.target.value)} className={`${fieldClass} h-20`} />
        ) : (
          <input name="path" data-autofocus readOnly={!ready} value={typed} onChange={(e) => edit(e.target.value)} className={fieldClass} spellCheck={false} />
        )}
      </label>
      <div className="mt-3 flex items-center gap-2">
        <button
          type="button"
          className={toolClass}
          disabled={!listing || listing.parent === ''}
          onClick={() => listing && void openFolder(listing.parent)}
          data-testid="browser-dialog-up"
        >
          <ArrowUp className="h-3.5 w-3.5" aria-hidden />
          {tr('上一级', 'Up', '上へ')}
        </button>
        <button type="button" className={toolClass} disabled={!listing} onClick={() => setNewFolder('')} data-testid="browser-dialog-new-folder">
          <FolderPlus className="h-3.5 w-3.5" aria-hidden />
          {tr('新建文件夹', 'New folder', '新しいフォルダー')}
        </button>
        <span className="min-w-0 flex-1 truncate text-right font-mono text-xs text-slate-500" title={listing?.path} data-testid="browser-dialog-folder">
          {listing?.path ?? ''}
        </span>
      </div>
      {newFolder !== null && (
        <div className="mt-2 flex items-center gap-2" data-testid="browser-dialog-new-folder-row">
          <input
            name="new-folder"
            autoFocus
            aria-label={tr('新文件夹名称', 'New folder name', '新しいフォルダー名')}
            placeholder={tr('新文件夹名称', 'New folder name', '新しいフォルダー名')}
            value={newFolder}
            onChange={(e) => setNewFolder(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void makeFolder();
              }
            }}
            className="min-w-0 flex-1 rounded-md border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900"
          />
          <button type="button" className={primaryClass} onClick={() => void makeFolder()}>
            {tr('创建', 'Create', '作成')}
          </button>
          <button type="button" className={secondaryClass} onClick={() => setNewFolder(null)}>
            {tr('取消', 'Cancel', 'キャンセル')}
          </button>
        </div>
      )}
      <ul
        className="mt-2 h-64 overflow-y-auto rounded-lg border border-slate-200 bg-white text-sm"
        aria-label={tr('文件夹内容', 'Folder contents', 'フォルダーの内容')}
        data-testid="browser-dialog-list"
      >
        {listing && entries.length === 0 && (
          <li className="px-3 py-2 text-xs text-slate-500">{tr('（此文件夹中没有可选的项目）', '(nothing to choose in this folder)', '（このフォルダーに選べる項目はありません）')}</li>
        )}
        {entries.map((entry) => {
          const full = joinPath(listing?.path ?? '', entry.name);
          const chosen = request.multiple ? typed.split('\n').some((l) => l === full) : typed === full;
          return (
            <li key={entry.name}>
              <button
                type="button"
                className={`flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-slate-100 ${chosen ? 'bg-teal-50' : ''}`}
                onClick={() =>
                  entry.is_dir ? void openFolder(full) : setTyped(fieldAfterFilePick(request, listing?.path ?? '', entry.name, typedRef.current))
                }
                onDoubleClick={() => {
                  if (!entry.is_dir && !request.multiple) void accept();
                }}
                data-kind={entry.is_dir ? 'folder' : 'file'}
              >
                {entry.is_dir ? (
                  <Folder className="h-4 w-4 shrink-0 text-amber-600" aria-hidden />
                ) : (
                  <File className="h-4 w-4 shrink-0 text-slate-500" aria-hidden />
                )}
                <span className="min-w-0 flex-1 truncate">{entry.name}</span>
                {entry.is_link && <Link2 className="h-3.5 w-3.5 shrink-0 text-slate-400" aria-label={tr('链接', 'Link', 'リンク')} />}
                {!entry.is_dir && <span className="shrink-0 text-xs text-slate-500">{formatBytes(entry.size)}</span>}
              </button>
            </li>
          );
        })}
      </ul>
      {listing?.truncated && (
        <p className="mt-1 text-xs text-amber-700" data-testid="browser-dialog-truncated">
          {tr(
            `此文件夹条目过多，只列出前 ${listing.limit} 项；可直接输入完整路径。`,
            `This folder has too many entries; only the first ${listing.limit} are listed. You can type a full path.`,
            `このフォルダーは項目が多すぎるため、最初の ${listing.limit} 件のみ表示しています。フルパスを直接入力できます。`,
          )}
        </p>
      )}
      {error && (
        <p role="alert" className="mt-2 rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs whitespace-pre-wrap text-rose-800" data-testid="browser-dialog-error">
          {error}
        </p>
      )}
      {phase.kind === 'overwrite' && (
        <div role="alertdialog" className="mt-2 rounded-lg border border-amber-300 bg-amber-50 p-3 text-xs text-amber-950" data-testid="browser-dialog-overwrite">
          <p>
            {tr(
              `「${overwriteName}」已存在。要替换它吗？`,
              `"${overwriteName}" already exists. Replace it?`,
              `「${overwriteName}」は既に存在します。置き換えますか？`,
            )}
          </p>
          <div className="mt-2 flex justify-end gap-2">
            <button type="button" className={secondaryClass} onClick={() => setPhase({ kind: 'idle' })}>
              {tr('不替换', 'Keep it', '置き換えない')}
            </button>
            <button type="button" className={primaryClass} onClick={() => answerRequest(request.id, phase.path)}>
              {tr('替换', 'Replace', '置き換える')}
            </button>
          </div>
        </div>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" onClick={cancel} className={secondaryClass}>
          {tr('取消', 'Cancel', 'キャンセル')}
        </button>
        <button type="submit" className={primaryClass} disabled={phase.kind !== 'idle'}>
          {tr('确定', 'OK', 'OK')}
        </button>
      </div>
    </Dialog>
  );
}

function MessageDialog({ request }: { request: MessageRequest }) {
  const { tr } = useLang();
  return (
    <Dialog open onClose={() => answerRequest(request.id, false)} className={panelClass} testId="browser-dialog">
      <DialogTitle className="mb-3 text-base font-semibold">{request.title || tr('提示', 'Notice', 'お知らせ')}</DialogTitle>
      <p className="text-sm whitespace-pre-wrap text-slate-700">{request.message}</p>
      <div className="mt-4 flex justify-end gap-2">
        {request.withCancel && (
          <button type="button" onClick={() => answerRequest(request.id, false)} className={secondaryClass}>
            {tr('取消', 'Cancel', 'キャンセル')}
          </button>
        )}
        <button type="button" data-autofocus onClick={() => answerRequest(request.id, true)} className={primaryClass}>
          {tr('确定', 'OK', 'OK')}
        </button>
      </div>
    </Dialog>
  );
}

export function BrowserDialogHost() {
  const requests = useSyncExternalStore(subscribeDialogRequests, dialogRequests);
  return (
    <>
      {requests.map((request) =>
        request.kind === 'path' ? <PathDialog key={request.id} request={request} /> : <MessageDialog key={request.id} request={request} />,
      )}
    </>
  );
}
