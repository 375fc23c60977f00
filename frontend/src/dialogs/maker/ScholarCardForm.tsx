// The scholar card: eight fields kept in the settings and signed into exported reviews and notes.
import { useEffect, useState } from 'react';
import { client } from '../../core/client';
import type { LawyerProfile, PublicSettings } from '../../core/settingsTypes';
import { useLang } from '../../hooks/useLang';
import type { BannerMessage } from './Banner';
import { DEFAULT_LAWYER_TITLE, errorText } from './makerLogic';
import { INPUT, LABEL, PRIMARY } from './styles';

const EMPTY: LawyerProfile = {
  law_firm_cn: '',
  law_firm_en: '',
  law_firm_address: '',
  law_firm_phone: '',
  lawyer_name: '',
  lawyer_title: DEFAULT_LAWYER_TITLE,
  lawyer_license_no: '',
  lawyer_phone: '',
};

function fromSettings(settings: PublicSettings | null): LawyerProfile {
  const card = { ...EMPTY, ...(settings?.lawyer_profile ?? {}) };
  for (const key of Object.keys(EMPTY) as (keyof LawyerProfile)[]) card[key] = card[key] ?? '';
  if (!card.lawyer_title) card.lawyer_title = DEFAULT_LAWYER_TITLE;
  return card;
}

interface Props {
  settings: PublicSettings | null;
  openSeq: number;
  onSaved: (next: PublicSettings) => void;
  onMessage: (message: BannerMessage) => void;
}

export function ScholarCardForm({ settings, openSeq, onSaved, onMessage }: Props) {
  const { tr } = useLang();
  const [card, setCard] = useState<LawyerProfile>(() => fromSettings(settings));
  const [saving, setSaving] = useState(false);

  useEffect(() => setCard(fromSettings(settings)), [settings, openSeq]);

  const set = (key: keyof LawyerProfile) => (value: string) => setCard((prev) => ({ ...prev, [key]: value }));

  const save = () => {
    setSaving(true);
    const payload = { ...card, lawyer_title: card.lawyer_title || DEFAULT_LAWYER_TITLE };
    client
      .updateSettings({ payload: { lawyer_profile: payload } })
      .then((next) => {
        onSaved(next);
        onMessage({
          kind: 'ok',
          text: tr(
            '学者名片已保存，导出文献综述与研究笔记时将自动带入署名。',
            'Scholar card saved — auto-populated when exporting literature reviews & notes.',
            '研究者カードを保存しました。文献レビューや研究ノートの書き出し時に署名として自動入力されます。',
          ),
        });
      })
      .catch((reason: unknown) => onMessage({ kind: 'err', text: tr('保存失败：', 'Save failed: ', '保存に失敗しました：') + errorText(reason) }))
      .finally(() => setSaving(false));
  };

  const field = (key: keyof LawyerProfile, label: string, placeholder: string) => (
    <label className="block" key={key}>
      <span className={LABEL}>{label}</span>
      <input className={INPUT} value={card[key]} placeholder={placeholder} onChange={(e) => set(key)(e.target.value)} data-testid={`card-${key}`} />
    </label>
  );

  return (
    <form
      className="space-y-3"
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        save();
      }}
    >
      <div className="grid grid-cols-2 gap-3">
        {field('law_firm_cn', tr('高校 / 研究机构', 'Institution / University', '大学 / 研究機関'), tr('填写大学、学院或实验室名称', 'Enter university, department, or lab', '大学・学部・研究室名を入力'))}
        {field('law_firm_en', tr('英文机构名称', 'Institution (English)', '機関名（英語）'), tr('选填（用于英文综述 / LaTeX 页眉署名）', 'Optional (for LaTeX / English paper header)', '任意（英文レビュー / LaTeX ヘッダー用）'))}
        {field('lawyer_name', tr('研究者姓名', 'Scholar Name', '研究者氏名'), tr('填写姓名', 'Enter full name', '氏名を入力'))}
        <label className="block">
          <span className={LABEL}>{tr('学术身份', 'Academic Role', '学術上の立場')}</span>
          <select className={INPUT} value={card.lawyer_title || DEFAULT_LAWYER_TITLE} onChange={(e) => set('lawyer_title')(e.target.value)} data-testid="card-lawyer_title">
            <option value="学者 / 研究生">{tr('学者 / 硕博研究生', 'Scholar / Graduate', '研究者 / 大学院生')}</option>
            <option value="本科生">{tr('本科生', 'Undergraduate', '学部生')}</option>
            <option value="教授 / PI">{tr('教授 / 课题组 PI', 'Professor / Principal Investigator', '教授 / 研究代表者 (PI)')}</option>
          </select>
        </label>
        {field('lawyer_license_no', tr('ORCID / 学工号', 'ORCID / Scholar ID', 'ORCID / 学籍・職員番号'), '0000-0000-0000-0000')}
        {field('lawyer_phone', tr('联系邮箱 / 电话', 'Contact Email / Phone', '連絡先メール / 電話'), tr('选填（学术联络方式）', 'Optional', '任意'))}
        {field('law_firm_address', tr('实验室 / 院系地址', 'Lab / Department Address', '研究室 / 学部の住所'), tr('选填', 'Optional', '任意'))}
        {field('law_firm_phone', tr('学术主页 / 课题组电话', 'Lab Phone / Homepage', '研究室の電話 / ホームページ'), tr('选填', 'Optional', '任意'))}
      </div>
      <div className="flex items-center justify-between gap-3">
        <p className="text-[11px] text-[var(--pm-text-secondary)]">
          {tr(
            '仅保存在本机 · 导出文献综述、实验备忘与研究笔记时自动带入署名',
            'Stored locally only · Auto-filled into exported literature reviews & notes',
            'この端末にのみ保存 · 文献レビューや研究ノートの書き出し時に署名として自動入力',
          )}
        </p>
        <button type="submit" className={PRIMARY} disabled={saving} data-testid="card-save">
          {saving ? tr('保存中…', 'Saving…', '保存中…') : tr('保存名片', 'Save Card', 'カードを保存')}
        </button>
      </div>
    </form>
  );
}
