// The eight main views with their names in one interface language, in their fixed order.
import { currentLang, pickText, type Lang } from './lang';

export const VIEW_IDS = ['reader', 'overview', 'timeline', 'anomalies', 'feynman', 'organize', 'redaction', 'pending'] as const;
export type ViewId = (typeof VIEW_IDS)[number];

export interface ViewRecord {
  id: ViewId;
  name: string;
  shortName: string;
  order: number;
  tables: readonly string[];
}

type Triple = readonly [string, string, string];

const ROWS: Record<ViewId, { name: Triple; shortName: Triple; tables: readonly string[] }> = {
  reader: {
    name: ['双栏精读与公式对照', 'Dual-Pane Academic Reader', '二画面対照精読リーダー'],
    shortName: ['文献精读', 'Reader', '精読'],
    tables: ['pages', 'blocks', 'pending_verifications', 'academic_citations'],
  },
  overview: {
    name: ['课题文献台账与综述', 'Research Brief & Synthesis', '課題概要・文献台帳'],
    shortName: ['课题概览', 'Synthesis', '概要'],
    tables: ['documents', 'academic_citations', 'academic_claims', 'academic_concepts'],
  },
  timeline: {
    name: ['学术演进与思想史时间线', 'Intellectual Evolution Timeline', '学術史タイムライン'],
    shortName: ['学术脉络', 'Timeline', '年表'],
    tables: ['entities_events'],
  },
  anomalies: {
    name: ['学派交锋与研究空白检查', 'Debates & Research Gaps', '学説対立・研究空白検査'],
    shortName: ['观点交锋', 'Debates', '交鋒'],
    tables: ['case_anomalies', 'academic_claims', 'documents', 'pages'],
  },
  feynman: {
    name: ['费曼主动学习与记忆闪卡', 'Feynman Study & Flashcards', 'ファインマン学習・暗記カード'],
    shortName: ['费曼闪卡', 'Feynman', '学習'],
    tables: ['academic_flashcards', 'pages', 'blocks'],
  },
  organize: {
    name: ['文献章节拆包与智能归档', 'Literature Split & Organize', '文献分割・書誌整理'],
    shortName: ['文献整理', 'Organize', '整理'],
    tables: ['documents', 'pages', 'blocks', 'academic_citations'],
  },
  redaction: {
    name: ['双盲匿名与伦理脱敏还原', 'Blind-Review & Ethics Redaction', '査読匿名化・倫理マスキング'],
    shortName: ['双盲脱敏', 'Redact', '匿名化'],
    tables: ['case_redaction_entries', 'blocks'],
  },
  pending: {
    name: ['公式/页码待核对清单', 'Formula & Page QC Queue', '数式・頁番号要確認'],
    shortName: ['待核对', 'Verify', '要確認'],
    tables: ['pending_verifications', 'pages'],
  },
};

export function viewCatalog(lang: Lang = currentLang()): ViewRecord[] {
  return VIEW_IDS.map((id, index) => {
    const row = ROWS[id];
    return {
      id,
      name: pickText(lang, ...row.name),
      shortName: pickText(lang, ...row.shortName),
      order: index + 1,
      tables: row.tables,
    };
  });
}
