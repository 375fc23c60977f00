import { Dialog, DialogTitle } from '../../components/Dialog';
import { useLang } from '../../hooks/useLang';
import { countEn } from '../../core/lang';

interface RemoveDocDialogProps {
  title: string;
  pageCount: number;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
}

/** Asks before a document leaves the project; the file on disk stays. */
export function RemoveDocDialog({ title, pageCount, busy, onConfirm, onClose }: RemoveDocDialogProps) {
  const { tr } = useLang();
  const heading = tr('确认移除课题文献', 'Remove Literature from Project', '課題文献の削除確認');
  return (
    <Dialog open onClose={onClose} label={heading} testId="remove-doc-dialog" className="w-[400px] max-w-full rounded-xl border border-slate-200 bg-white p-4 text-slate-800 shadow-2xl">
      <DialogTitle className="text-[14px] font-semibold">{heading}</DialogTitle>
      <p className="mt-2 text-[13px] leading-relaxed text-slate-700">
        {tr(
          `确定从本地课题文献库删除《${title}》（共 ${pageCount} 页）及其关联的索引与记录吗？`,
          `Remove "${title}" (${countEn(pageCount, 'page')}) and its index entries and records from this project's local library?`,
          `「${title}」（全 ${pageCount} 頁）と関連する索引・記録をローカル課題文献庫から削除しますか？`,
        )}
      </p>
      <p className="mt-1 text-xs text-slate-600">
        {tr('磁盘上的原始文件不会被删除，后续可随时重新导入。', 'The original file on disk is kept; you can import it again at any time.', 'ディスク上の元ファイルは削除されず、いつでも再インポートできます。')}
      </p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" onClick={onClose} data-autofocus className="rounded-md border border-slate-300 bg-white px-3 py-1.5 text-xs text-slate-700 hover:bg-slate-50">
          {tr('取消', 'Cancel', 'キャンセル')}
        </button>
        <button type="button" disabled={busy} onClick={onConfirm} className="rounded-md border border-rose-200 bg-rose-50 px-3 py-1.5 text-xs font-medium text-rose-700 hover:bg-rose-100 disabled:opacity-60">
          {busy ? tr('删除中…', 'Removing…', '削除中…') : tr('确认删除', 'Remove', '削除する')}
        </button>
      </div>
    </Dialog>
  );
}
