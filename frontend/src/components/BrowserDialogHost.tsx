// Draws the in-page file and message dialogs that stand in for the shell's native ones in a browser.
import { useState, useSyncExternalStore, type FormEvent } from 'react';
import {
  answerRequest,
  dialogRequests,
  pathAnswer,
  subscribeDialogRequests,
  type MessageRequest,
  type PathRequest,
} from '../core/browserDialog';
import { useLang } from '../hooks/useLang';
import { Dialog, DialogTitle } from './Dialog';

const panelClass = 'w-full max-w-md rounded-xl border border-slate-200 bg-white p-5 text-slate-900 shadow-xl';
const primaryClass = 'rounded-lg bg-teal-700 px-4 py-1.5 text-sm font-medium text-white hover:bg-teal-800';
const secondaryClass = 'rounded-lg border border-slate-300 bg-white px-4 py-1.5 text-sm text-slate-700 hover:bg-slate-50';

function PathDialog({ request }: { request: PathRequest }) {
  const { tr } = useLang();
  const [typed, setTyped] = useState(request.defaultPath);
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
    ? tr('每行填写一个完整路径', 'One full path per line', '1 行に 1 つのフルパスを入力')
    : tr('填写完整路径', 'Enter the full path', 'フルパスを入力');
  const cancel = () => answerRequest(request.id, null);
  const accept = (event: FormEvent) => {
    event.preventDefault();
    answerRequest(request.id, pathAnswer(typed, request.multiple));
  };
  const fieldClass = 'mt-1 w-full rounded-lg border border-slate-300 bg-white px-3 py-2 font-mono text-sm text-slate-900';
  return (
    <Dialog open onClose={cancel} onSubmit={accept} className={panelClass} testId="browser-dialog">
      <DialogTitle className="mb-3 text-base font-semibold">{heading}</DialogTitle>
      <label className="block text-xs text-slate-600">
        {hint}
        {request.multiple ? (
          <textarea name="path" data-autofocus value={typed} onChange={(e) => setTyped(e.target.value)} className={`${fieldClass} h-28`} />
        ) : (
          <input name="path" data-autofocus value={typed} onChange={(e) => setTyped(e.target.value)} className={fieldClass} />
        )}
      </label>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" onClick={cancel} className={secondaryClass}>
          {tr('取消', 'Cancel', 'キャンセル')}
        </button>
        <button type="submit" className={primaryClass}>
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
