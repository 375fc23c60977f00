import { useState, type FormEvent } from 'react';
import { Dialog, DialogTitle } from '../../components/Dialog';
import { ErrorText } from '../../components/ErrorText';
import { LITERATURE_TYPES } from '../../core/literature';
import { useLang } from '../../hooks/useLang';

interface DocMetadataDialogProps {
  initialTitle: string;
  initialType: string;
  busy: boolean;
  /** A failed save, shown here where the user is looking. */
  error: string | null;
  /** The document no longer exists: nothing can be saved, only closed. */
  gone: boolean;
  onSubmit: (title: string, type: string) => void;
  onClose: () => void;
}

/** Renames a document and changes its literature type. */
export function DocMetadataDialog({ initialTitle, initialType, busy, error, gone, onSubmit, onClose }: DocMetadataDialogProps) {
  const { tr, docTypeLabel } = useLang();
  const [title, setTitle] = useState(initialTitle);
  const [type, setType] = useState(initialType);
  const [blank, setBlank] = useState(false);
  const types: string[] = (LITERATURE_TYPES as readonly string[]).includes(initialType) ? [...LITERATURE_TYPES] : [initialType, ...LITERATURE_TYPES];

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy || gone) return;
    if (!title.trim()) {
      setBlank(true);
      return;
    }
    onSubmit(title.trim(), type);
  };

  const heading = tr('编辑文献元数据', 'Edit Literature Metadata', '文献メタデータの編集');
  return (
    <Dialog open onClose={onClose} onSubmit={submit} label={heading} testId="doc-metadata-dialog" className="w-[380px] max-w-full rounded-xl border border-slate-200 bg-white p-4 text-slate-800 shadow-2xl">
      <DialogTitle className="text-[14px] font-semibold">{heading}</DialogTitle>
      <label className="mt-3 block text-xs font-medium text-slate-700" htmlFor="doc-meta-title">
        {tr('文献名称 *', 'Title *', '文献名 *')}
      </label>
      <input
        id="doc-meta-title"
        data-autofocus
        value={title}
        onChange={(event) => {
          setTitle(event.target.value);
          setBlank(false);
        }}
        aria-invalid={blank || undefined}
        className="mt-1 w-full rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 outline-none focus:border-[var(--pm-accent)]"
      />
      {blank && <p className="mt-1 text-xs text-rose-700">{tr('请填写文献名称', 'Please enter a title', '文献名を入力してください')}</p>}
      <label className="mt-3 block text-xs font-medium text-slate-700" htmlFor="doc-meta-type">
        {tr('文献分类', 'Literature type', '文献種別')}
      </label>
      <select id="doc-meta-type" value={type} onChange={(event) => setType(event.target.value)} className="mt-1 w-full rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900">
        {types.map((key) => (
          <option key={key} value={key}>
            {docTypeLabel(key)}
          </option>
        ))}
      </select>
      {error && (
        <div role="alert" data-testid="doc-metadata-error" className="mt-3 rounded-md border border-rose-200 bg-rose-50 px-2 py-1.5 text-xs text-rose-800">
          <ErrorText text={error} />
        </div>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" onClick={onClose} className="rounded-md border border-slate-300 bg-white px-3 py-1.5 text-xs text-slate-700 hover:bg-slate-50">
          {gone ? tr('关闭', 'Close', '閉じる') : tr('取消', 'Cancel', 'キャンセル')}
        </button>
        <button type="submit" disabled={busy || gone} className="rounded-md bg-indigo-600 px-3 py-1.5 text-xs font-medium">
          {busy ? tr('保存中…', 'Saving…', '保存中…') : tr('保存', 'Save', '保存')}
        </button>
      </div>
    </Dialog>
  );
}
