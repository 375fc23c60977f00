// The dictionary tab: held-back documents, the scan, the backup, the filter, the add form and the
// table of entries.
import { Plus, Trash2 } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { client } from '../../core/client';
import { useLang } from '../../hooks/useLang';
import type { Feedback } from './feedback';
import { saveDialog } from './fileDialogs';
import {
  categoryColour,
  cleanFileName,
  DEFAULT_ROW_LIMIT,
  errorText,
  filterEntries,
  heldBackDocuments,
  parseAliases,
  REDACTION_CATEGORIES,
  type RedactionEntry,
  type ScopedDocument,
} from './redactionLogic';
import { countEn } from '../../core/lang';

interface Props {
  caseId: string;
  projectName: string;
  entries: RedactionEntry[];
  documents: ScopedDocument[];
  resetSeq: number;
  setEntries: (update: (prev: RedactionEntry[]) => RedactionEntry[]) => void;
  reload: () => Promise<RedactionEntry[] | null>;
  feedback: Feedback;
  onCaseChanged: () => void;
  onMutated: () => void;
}

const CHIP: Record<string, string> = {
  indigo: 'bg-indigo-50 text-indigo-700 border-indigo-200',
  sky: 'bg-sky-50 text-sky-700 border-sky-200',
  slate: 'bg-slate-50 text-slate-700 border-slate-200',
  rose: 'bg-rose-50 text-rose-700 border-rose-200',
  amber: 'bg-amber-50 text-amber-800 border-amber-200',
  emerald: 'bg-emerald-50 text-emerald-700 border-emerald-200',
  violet: 'bg-violet-50 text-violet-700 border-violet-200',
  orange: 'bg-orange-50 text-orange-700 border-orange-200 dark:bg-orange-950 dark:text-orange-300 dark:border-orange-800',
  cyan: 'bg-cyan-50 text-cyan-700 border-cyan-200 dark:bg-cyan-950 dark:text-cyan-300 dark:border-cyan-800',
  fuchsia: 'bg-fuchsia-50 text-fuchsia-700 border-fuchsia-200 dark:bg-fuchsia-950 dark:text-fuchsia-300 dark:border-fuchsia-800',
};

const button = 'rounded-lg px-3 py-1.5 text-xs font-medium disabled:opacity-50';
const input = 'rounded-lg border border-slate-300 bg-white px-2 py-1.5 text-xs text-slate-800';

export function RedactionMapTab({ caseId, projectName, entries, documents, resetSeq, setEntries, reload, feedback, onCaseChanged, onMutated }: Props) {
  const { tr, redactionCategoryLabel } = useLang();
  const [rowLimit, setRowLimit] = useState(DEFAULT_ROW_LIMIT);
  const [filterText, setFilterText] = useState('');
  const [category, setCategory] = useState('all');
  const [addCategory, setAddCategory] = useState('person');
  const [addText, setAddText] = useState('');
  const [addAliases, setAddAliases] = useState('');
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editingText, setEditingText] = useState('');
  const [scanning, setScanning] = useState(false);
  const [adding, setAdding] = useState(false);
  const [scoping, setScoping] = useState(false);

  useEffect(() => {
    setRowLimit(DEFAULT_ROW_LIMIT);
    setEditingId(null);
  }, [resetSeq]);

  const filtered = filterEntries(entries, category, filterText);
  const shown = filtered.slice(0, rowLimit);
  const heldBack = heldBackDocuments(documents);
  const heldCount = heldBack.reduce((sum, doc) => sum + (doc.pending_entity_count ?? 0), 0);

  const scan = async () => {
    setScanning(true);
    feedback.clear();
    try {
      const r = await client.scanCaseRedaction({ caseId });
      await reload();
      feedback.notice(
        tr(
          `自动扫描完成：新增 ${r.added} 条、更新 ${r.updated} 条，当前共 ${r.total_entries} 条脱敏规则（已启用 ${r.enabled_entries} 条，已有代号保持稳定不变）。`,
          `Auto-scan done: ${r.added} added, ${r.updated} updated, ${countEn(r.total_entries, 'redaction rule')} in all (${r.enabled_entries} enabled; existing tokens stay unchanged).`,
          `自動スキャン完了：新規 ${r.added} 件、更新 ${r.updated} 件、現在のマスキングルールは計 ${r.total_entries} 件（有効 ${r.enabled_entries} 件、既存コードは変わりません）。`,
        ),
      );
      onCaseChanged();
    } catch (reason) {
      feedback.error(errorText(reason));
    } finally {
      setScanning(false);
    }
  };

  const setScope = async (docIds: string[], status: 'approved' | 'excluded') => {
    setScoping(true);
    feedback.clear();
    try {
      await client.setDocumentEntityScope({ caseId, docIds, status });
      await reload();
      onMutated();
      const k = docIds.length;
      feedback.notice(
        status === 'approved'
          ? tr(
              `已将 ${k} 篇超阈值文献纳入本课题主体范围；如需将其主体同步加入脱敏对照表，请点击「一键自动扫描全课题敏感词」。`,
              `${countEn(k, 'over-threshold source')} ${k === 1 ? 'was' : 'were'} admitted to the project's entities; to add their persons to the redaction map, click "Auto-scan the whole project".`,
              `閾値超過の文献 ${k} 件を本課題の主体範囲に含めました。その主体をマスキング対照表に加えるには「課題全体の機密語を自動スキャン」をクリックしてください。`,
            )
          : tr(
              `已确认忽略 ${k} 篇参考文献/超阈值文献的外部引文主体，扫描敏感词时将自动跳过。`,
              `The cited outside entities of ${k} reference/over-threshold documents are ignored; the scan will skip them.`,
              `参考文献/閾値超過文献 ${k} 件の外部引用主体を無視しました。機密語スキャンでは自動的にスキップされます。`,
            ),
      );
    } catch (reason) {
      feedback.error(errorText(reason));
    } finally {
      setScoping(false);
    }
  };

  const backup = async () => {
    feedback.clear();
    try {
      const name = cleanFileName(projectName, 28);
      const path = await saveDialog(tr('备份对照表', 'Back up the map', '対照表をバックアップ'), `${name}_双盲与科研伦理脱敏对照表_仅本地留存.json`, [
        { name: tr('JSON 对照表（仅本人可读）', 'JSON map (readable by you alone)', 'JSON 対照表（本人のみ閲覧可）'), extensions: ['json'] },
      ]);
      if (!path) return;
      const r = await client.exportRedactionMapBackup({ caseId, outputPath: path });
      feedback.notice(
        tr(
          `对照表已安全备份，仅本人可读（共 ${r.entry_count} 条，严禁外发）：${r.output_path}`,
          `Map backed up, readable by you alone (${countEn(r.entry_count, 'entry', 'entries')}; never send it out): ${r.output_path}`,
          `対照表をご本人だけが読める形で安全にバックアップしました（計 ${r.entry_count} 件、外部送付厳禁）：${r.output_path}`,
        ),
      );
    } catch (reason) {
      feedback.error(errorText(reason));
    }
  };

  const toggleAll = async (enabled: boolean) => {
    feedback.clear();
    try {
      await client.toggleAllRedactionEntries({ caseId, enabled, category: category === 'all' ? null : category });
      await reload();
      onCaseChanged();
    } catch (reason) {
      feedback.error(errorText(reason));
    }
  };

  const add = async (event: FormEvent) => {
    event.preventDefault();
    const text = addText.trim();
    if (text === '') return;
    setAdding(true);
    feedback.clear();
    try {
      const entry = await client.upsertRedactionEntry({
        caseId,
        category: addCategory,
        originalText: text,
        aliases: parseAliases(addAliases),
        enabled: true,
      });
      setEntries((prev) => [entry, ...prev.filter((e) => e.id !== entry.id)]);
      setAddText('');
      setAddAliases('');
      feedback.notice(
        tr(`已添加脱敏规则：「${entry.original_text}」→ ${entry.token}`, `Redaction rule added: "${entry.original_text}" → ${entry.token}`, `マスキングルールを追加しました：「${entry.original_text}」→ ${entry.token}`),
      );
      onCaseChanged();
    } catch (reason) {
      feedback.error(errorText(reason));
    } finally {
      setAdding(false);
    }
  };

  const toggleOne = async (entry: RedactionEntry) => {
    const enabled = !entry.enabled;
    setEntries((prev) => prev.map((e) => (e.id === entry.id ? { ...e, enabled } : e)));
    try {
      await client.toggleRedactionEntry({ id: entry.id, enabled });
      onCaseChanged();
    } catch (reason) {
      setEntries((prev) => prev.map((e) => (e.id === entry.id ? { ...e, enabled: entry.enabled } : e)));
      feedback.error(errorText(reason));
    }
  };

  const saveAliases = async (entry: RedactionEntry) => {
    try {
      const updated = await client.upsertRedactionEntry({
        caseId,
        id: entry.id,
        category: entry.category,
        originalText: entry.original_text,
        aliases: parseAliases(editingText),
        enabled: entry.enabled,
      });
      setEntries((prev) => prev.map((e) => (e.id === entry.id ? updated : e)));
      setEditingId(null);
    } catch (reason) {
      feedback.error(errorText(reason));
    }
  };

  const remove = async (entry: RedactionEntry) => {
    try {
      await client.deleteRedactionEntry({ id: entry.id });
      setEntries((prev) => prev.filter((e) => e.id !== entry.id));
      onCaseChanged();
    } catch (reason) {
      feedback.error(errorText(reason));
    }
  };

  return (
    <div className="flex flex-col gap-3">
      {heldBack.length > 0 && (
        <section className="rounded-lg border border-amber-200 bg-amber-50 p-3 text-xs text-amber-900" data-testid="redaction-held-back">
          <div className="flex flex-wrap items-center gap-2">
            <p className="min-w-0 flex-1">
              {tr(
                `本课题检出 ${heldBack.length} 篇综述/汇编或单文献超 10 个主体的材料（共暂缓 ${heldCount} 个主体），自动扫描敏感词时已默认跳过以防外部引文人名污染对照表。`,
                `Sources with over 10 entities (reviews, compilations and others) found: ${heldBack.length} (${countEn(heldCount, 'entity', 'entities')} held back); the auto-scan skips them so that cited outside names do not flood the map.`,
                `本課題ではレビュー/編纂物または主体が 10 を超える文献が ${heldBack.length} 件検出されました（保留中の主体 ${heldCount} 件）。外部引用の人名で対照表が汚れないよう、自動スキャンでは既定でスキップします。`,
              )}
            </p>
            <button type="button" className={`${button} border border-amber-300 bg-white text-amber-900`} disabled={scoping} onClick={() => void setScope(heldBack.map((d) => d.doc_id), 'excluded')}>
              {tr('确认全部不纳入', 'Exclude All', 'すべて含めない')}
            </button>
          </div>
          <ul className="mt-2 flex flex-wrap gap-2">
            {heldBack.map((doc) => (
              <li key={doc.doc_id} className="flex items-center gap-2 rounded-full border border-amber-300 bg-white px-3 py-1" data-testid="held-back-doc">
                <span className="max-w-[16rem] truncate">{doc.doc_title}</span>
                <span className="font-mono">{doc.pending_entity_count}</span>
                <button type="button" className="text-emerald-700 hover:underline disabled:opacity-50" disabled={scoping} onClick={() => void setScope([doc.doc_id], 'approved')}>
                  {tr('纳入', 'Admit', '含める')}
                </button>
                <button type="button" className="text-slate-600 hover:underline disabled:opacity-50" disabled={scoping} onClick={() => void setScope([doc.doc_id], 'excluded')}>
                  {tr('忽略', 'Ignore', '無視')}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}

      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={`${button} bg-indigo-600 text-white`} disabled={scanning} onClick={() => void scan()} data-testid="redaction-scan">
          {scanning ? tr('扫描全课题中…', 'Scanning the project…', '課題全体をスキャン中…') : tr('一键自动扫描全课题敏感词', 'Auto-scan the Whole Project', '課題全体の機密語を自動スキャン')}
        </button>
        <button type="button" className={`${button} border border-slate-300 bg-white text-slate-700`} disabled={entries.length === 0} onClick={() => void backup()} data-testid="redaction-backup">
          {tr('备份对照表（仅本人可读）', 'Back Up Map (readable by you alone)', '対照表をバックアップ（本人のみ閲覧可）')}
        </button>
      </div>

      <div className="flex flex-wrap items-center gap-2">
        <input
          className={`${input} min-w-[14rem] flex-1`}
          value={filterText}
          placeholder={tr('过滤原文 / 别名 / 代号…', 'Filter text / alias / token…', '原文 / 別名 / コードで絞り込み…')}
          aria-label={tr('过滤原文 / 别名 / 代号…', 'Filter text / alias / token…', '原文 / 別名 / コードで絞り込み…')}
          onChange={(e) => {
            setFilterText(e.target.value);
            setRowLimit(DEFAULT_ROW_LIMIT);
          }}
        />
        <select
          className={input}
          value={category}
          aria-label={tr('类别', 'Category', '種別')}
          onChange={(e) => {
            setCategory(e.target.value);
            setRowLimit(DEFAULT_ROW_LIMIT);
          }}
        >
          <option value="all">{tr(`全部类别 (${entries.length})`, `All Categories (${entries.length})`, `すべての種別 (${entries.length})`)}</option>
          {REDACTION_CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {redactionCategoryLabel(c)}
            </option>
          ))}
        </select>
        <button type="button" className={`${button} border border-slate-300 bg-white text-slate-700`} onClick={() => void toggleAll(true)}>
          {tr('全选', 'Enable All', 'すべて選択')}
        </button>
        <button type="button" className={`${button} border border-slate-300 bg-white text-slate-700`} onClick={() => void toggleAll(false)}>
          {tr('取消', 'Disable All', '解除')}
        </button>
      </div>

      <form className="flex flex-wrap items-center gap-2" onSubmit={(e) => void add(e)} data-testid="redaction-add-form">
        <select className={input} value={addCategory} aria-label={tr('类别', 'Category', '種別')} onChange={(e) => setAddCategory(e.target.value)}>
          {REDACTION_CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {redactionCategoryLabel(c)}
            </option>
          ))}
        </select>
        <input
          className={`${input} min-w-[16rem] flex-1`}
          value={addText}
          data-testid="redaction-add-text"
          placeholder={tr('手动输入需隐名的作者 / 高校实验室 / 田野受访者 / 基金编号…', 'Author / lab / field participant / grant number to anonymise…', '匿名化する著者 / 研究室 / フィールド協力者 / 助成番号を入力…')}
          aria-label={tr('敏感原文', 'Sensitive text', '機密原文')}
          onChange={(e) => setAddText(e.target.value)}
        />
        <input
          className={`${input} min-w-[12rem] flex-1`}
          value={addAliases}
          data-testid="redaction-add-aliases"
          placeholder={tr('关联简称/别名（逗号分隔，同代号）', 'Short forms / aliases (comma-separated, same token)', '略称/別名（カンマ区切り、同一コード）')}
          aria-label={tr('关联简称 / 别名', 'Aliases', '略称 / 別名')}
          onChange={(e) => setAddAliases(e.target.value)}
        />
        <button type="submit" className={`${button} bg-slate-900 text-white`} disabled={adding || addText.trim() === ''} data-testid="redaction-add">
          {tr('添加规则', 'Add Rule', 'ルールを追加')}
        </button>
      </form>

      {entries.length === 0 ? (
        <div className="rounded-lg border border-dashed border-slate-300 p-6 text-center text-sm text-slate-600">
          <p>{tr('尚未生成本课题敏感词对照表', 'No redaction map for this project yet', 'この課題の機密語対照表はまだありません')}</p>
          <p className="mt-1 text-xs">{tr('点击「一键自动扫描全课题敏感词」生成，或在上方手动添加规则。', 'Run "Auto-scan the Whole Project", or add rules by hand above.', '「課題全体の機密語を自動スキャン」を実行するか、上で手動追加してください。')}</p>
        </div>
      ) : filtered.length === 0 ? (
        <div className="rounded-lg border border-dashed border-slate-300 p-6 text-center text-sm text-slate-600">
          {tr('当前筛选条件下无匹配规则', 'No rules match the current filter', '現在の条件に一致するルールはありません')}
        </div>
      ) : (
        <table className="w-full border-collapse text-xs" data-testid="redaction-table">
          <thead>
            <tr className="border-b border-slate-200 text-left text-slate-600">
              <th className="px-2 py-1.5">{tr('启用', 'On', '有効')}</th>
              <th className="px-2 py-1.5">{tr('类别', 'Category', '種別')}</th>
              <th className="px-2 py-1.5">{tr('敏感原文', 'Sensitive Text', '機密原文')}</th>
              <th className="px-2 py-1.5">{tr('关联简称 / 别名', 'Aliases', '略称 / 別名')}</th>
              <th className="px-2 py-1.5">{tr('随机脱敏代号', 'Random Token', 'ランダム匿名コード')}</th>
              <th className="px-2 py-1.5">{tr('命中', 'Hits', 'ヒット')}</th>
              <th className="px-2 py-1.5">{tr('操作', 'Action', '操作')}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((entry) => (
              <tr key={entry.id} className={`border-b border-slate-100 ${entry.enabled ? '' : 'opacity-50'}`} data-testid="redaction-row">
                <td className="px-2 py-1.5">
                  <input type="checkbox" checked={entry.enabled} aria-label={tr('启用', 'On', '有効')} onChange={() => void toggleOne(entry)} />
                </td>
                <td className="px-2 py-1.5">
                  <span className={`rounded border px-1.5 py-0.5 ${CHIP[categoryColour(entry.category)]}`}>{redactionCategoryLabel(entry.category)}</span>
                </td>
                <td className="px-2 py-1.5 text-slate-900">{entry.original_text}</td>
                <td className="px-2 py-1.5">
                  {editingId === entry.id ? (
                    <span className="flex items-center gap-1">
                      <input className={`${input} min-w-[10rem]`} value={editingText} aria-label={tr('关联简称 / 别名', 'Aliases', '略称 / 別名')} onChange={(e) => setEditingText(e.target.value)} />
                      <button type="button" className="text-indigo-700 hover:underline" onClick={() => void saveAliases(entry)}>
                        {tr('保存', 'Save', '保存')}
                      </button>
                      <button type="button" className="text-slate-600 hover:underline" onClick={() => setEditingId(null)}>
                        {tr('取消', 'Cancel', 'キャンセル')}
                      </button>
                    </span>
                  ) : (
                    <button
                      type="button"
                      className="text-left text-slate-700 hover:underline"
                      onClick={() => {
                        setEditingId(entry.id);
                        setEditingText(entry.aliases.join('，'));
                      }}
                    >
                      {entry.aliases.length > 0 ? (
                        entry.aliases.join(' / ')
                      ) : (
                        <span className="inline-flex items-center gap-0.5 text-slate-500">
                          <Plus className="h-3 w-3" aria-hidden />
                          {tr('添加简称', 'Add alias', '略称を追加')}
                        </span>
                      )}
                    </button>
                  )}
                </td>
                <td className="px-2 py-1.5 font-mono text-slate-800" data-testid="redaction-token">
                  {entry.token}
                </td>
                <td className="px-2 py-1.5 text-slate-700" data-testid="redaction-hits">
                  {entry.hit_count}
                </td>
                <td className="px-2 py-1.5">
                  <button type="button" className="rounded p-1 text-slate-500 hover:bg-rose-50 hover:text-rose-700" aria-label={tr('删除', 'Delete', '削除')} onClick={() => void remove(entry)}>
                    <Trash2 className="h-3.5 w-3.5" aria-hidden />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {filtered.length > rowLimit && (
        <div className="flex flex-wrap items-center gap-3 text-xs text-slate-600" data-testid="redaction-more">
          <span>
            {tr(
              `当前显示前 ${rowLimit} / ${filtered.length} 条规则（搜索、全选与脱敏导出均覆盖全量规则，无数量上限）`,
              `Showing the first ${rowLimit} / ${countEn(filtered.length, 'rule')} (search, select-all and redacted export cover every rule, without limit)`,
              `先頭 ${rowLimit} / ${filtered.length} 件のルールを表示中（検索・全選択・匿名化エクスポートは全ルールが対象、上限なし）`,
            )}
          </span>
          <button type="button" className="text-indigo-700 hover:underline" onClick={() => setRowLimit((n) => n + 200)}>
            {tr('加载更多 (+200)', 'Load More (+200)', 'さらに読み込む (+200)')}
          </button>
          <button type="button" className="text-indigo-700 hover:underline" onClick={() => setRowLimit(filtered.length)}>
            {tr('展开全部', 'Show All', 'すべて表示')}
          </button>
        </div>
      )}
    </div>
  );
}
