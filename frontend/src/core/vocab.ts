// Shared vocabularies: the record kinds of the core's case-work data model shown under academic
// labels. Each function takes a key and a language (default: the current one).
import { currentLang, pickText, type Lang } from './lang';

type Triple = readonly [zh: string, en: string, ja: string];

function pick(triple: Triple, lang: Lang): string {
  return pickText(lang, triple[0], triple[1], triple[2]);
}

function keyOf(key: unknown, missing: string): string {
  return typeof key === 'string' ? key.trim() : missing;
}

// ---- document types ----

const ARTICLE: Triple = ['期刊论文', 'Journal Article', '学術雑誌論文'];
const BOOK: Triple = ['专著/教材', 'Monograph / Textbook', '専門書・教科書'];
const REPORT: Triple = ['技术报告/标准', 'Technical Report / Standard', '技術報告・規格'];
const AUDIO: Triple = ['讲座/访谈录音', 'Lecture / Interview Audio', '講義・インタビュー録音'];
const VIDEO: Triple = ['课程/实验录像', 'Course / Experiment Video', '講義・実験映像'];

const DOC_TYPES: Record<string, Triple> = {
  article: ARTICLE,
  conference: ['会议论文', 'Conference Paper', '国際会議論文'],
  book: BOOK,
  thesis: ['学位论文', 'Thesis / Dissertation', '学位論文'],
  report: REPORT,
  primary_source: ['原典/史料档案', 'Primary Source / Archive', '原典・史料アーカイブ'],
  dataset: ['实验数据/统计表', 'Dataset / Statistical Table', '実験データ・統計表'],
  lecture_audio: AUDIO,
  lecture_video: VIDEO,
  notes: ['课程讲义/精读札记', 'Lecture Notes / Reading Notes', '講義ノート・精読メモ'],
  contract: BOOK,
  pleading: ['期刊/会议论文', 'Journal / Conference Paper', '学術雑誌・会議論文'],
  judgment: ['综述/理论文献', 'Review / Theoretical Literature', '総説・理論文献'],
  court_notice: ['课程讲义/课件', 'Course Handout / Slides', '講義資料・スライド'],
  financial_flow: ['实验数据/统计表', 'Experimental Data / Statistics', '実験データ・統計表'],
  chat_record: ['研讨纪要/讨论记录', 'Seminar / Discussion Log', '討議ログ・研究メモ'],
  transcript: ['访谈/研讨记录', 'Interview / Seminar Transcript', 'インタビュー・研究会記録'],
  forensic_report: REPORT,
  evidence_list: ['文献目录/题录', 'Bibliography / Catalog', '文献目録・書誌リスト'],
  audio_evidence: AUDIO,
  video_evidence: VIDEO,
  other: ['综合学术资料', 'General Academic Material', '総合学術資料'],
};

export function docTypeLabel(key: unknown, lang: Lang = currentLang()): string {
  const k = keyOf(key, 'other');
  return pick(Object.hasOwn(DOC_TYPES, k) ? DOC_TYPES[k] : DOC_TYPES.other, lang);
}

// ---- page sections ----

const SECTIONS: Record<string, Triple> = {
  layout_overview: ['版面概览', 'Layout Overview', 'レイアウト概要'],
  verbatim_text: ['逐字正文', 'Verbatim Text', '逐語本文'],
  table: ['表格', 'Tables', '表'],
  figure: ['图形/截图', 'Figures & Captures', '図表・画面'],
  stamp_signature: ['印鉴/批注/手写', 'Seals & Marginalia', '蔵書印・手書注記'],
  key_points: ['本页要点', 'Key Points', '本頁の要点'],
};

export function sectionTitle(key: unknown, lang: Lang = currentLang()): string {
  const k = keyOf(key, '');
  if (k === '') return pickText(lang, '正文段落', 'Paragraph', '本文ブロック');
  return Object.hasOwn(SECTIONS, k) ? pick(SECTIONS[k], lang) : k;
}

// ---- project security levels ----

export interface SecurityLevelLabel {
  short: string;
  full: string;
  desc: string;
}

interface LevelRow {
  short: Triple;
  full: Triple;
  desc: Triple;
}

const LEVELS: Record<'local_only' | 'on_premise' | 'saas' | 'byok', LevelRow> = {
  local_only: {
    short: ['本地绝密', 'Local Only', '完全ローカル'],
    full: ['本地绝密（Local Only）', 'Local Top-Secret (Offline)', '完全ローカル機密（オフライン）'],
    desc: [
      '阻断一切公网调用，仅允许本机 127.0.0.1 模型（Ollama / LM Studio）',
      'Blocks all public traffic; allows loopback 127.0.0.1 models only',
      '外部通信を完全遮断し、ローカル 127.0.0.1 モデルのみ許可',
    ],
  },
  on_premise: {
    short: ['实验室节点', 'Campus / Lab LAN', '研究室内ノード'],
    full: [
      '实验室 / 课题组私有节点（On-Premise）',
      'Lab / Campus Private LAN Node (On-Premise)',
      '研究室プライベートノード（On-Premise）',
    ],
    desc: [
      '仅允许本机或实验室/校园局域网私有算力服务器，禁止发往公网',
      'Permits loopback or lab/campus private LAN servers only; blocks public internet',
      'ローカルおよび研究室内LANサーバーのみ許可、外部送信を禁止',
    ],
  },
  saas: {
    short: ['内置算力', 'Managed Cloud', '公式内蔵計算力'],
    full: ['vANTREL 内置托管算力', 'vANTREL Built-in Managed Compute', 'vANTREL 内蔵マネージド計算力'],
    desc: [
      '自动按区域智能调度合规节点，即开即用免配 API Key',
      'Zero-setup managed compute with automatic regional routing',
      'APIキー設定不要、リージョンに応じた最適ノードへ自動ルーティング',
    ],
  },
  byok: {
    short: ['自有密钥', 'BYOK API', '自社APIキー'],
    full: ['自有 API 密钥（BYOK）', 'Bring Your Own Key (BYOK)', '自社 API キー（BYOK）'],
    desc: [
      '直连您自行配置的 DeepSeek / OpenAI 兼容模型接口',
      'Direct connection using your own DeepSeek / OpenAI-compatible API key',
      'ご自身の DeepSeek / OpenAI 互換 API キーで直接接続',
    ],
  },
};

export function securityLevelLabel(key: unknown, lang: Lang = currentLang()): SecurityLevelLabel {
  const k = keyOf(key, 'local_only');
  const row = k === 'local_only' || k === 'on_premise' || k === 'saas' ? LEVELS[k] : LEVELS.byok;
  return { short: pick(row.short, lang), full: pick(row.full, lang), desc: pick(row.desc, lang) };
}

/** The detail line that keeps a level's code, in `lang`. */
export function levelDetailLine(level: string, lang: Lang = currentLang()): string {
  return pickText(lang, `详情：保密级别 ${level}`, `Details: level ${level}`, `詳細：機密レベル ${level}`);
}

// ---- client side: no longer shown under the academic labels ----

export function clientSideLabel(_key: unknown, _lang: Lang = currentLang()): string {
  return '';
}

// ---- timeline event types ----

const THEORY: Triple = ['理论/假说提出', 'Theory / Hypothesis', '理論・仮説の提起'];
const EMPIRICAL: Triple = ['实证/数据发现', 'Empirical / Data Finding', '実証・データ発見'];
const EXPERIMENT: Triple = ['实验/方法突破', 'Experiment / Method Breakthrough', '実験・手法の突破'];
const DEBATE: Triple = ['学术争鸣/商榷', 'Academic Debate / Critique', '学術論争・批判的検討'];
const ARCHIVE: Triple = ['史料/田野考证', 'Archival / Fieldwork Evidence', '史料・フィールド考証'];
const POLICY: Triple = ['制度/政策演进', 'Institutional / Policy Evolution', '制度・政策の変遷'];
const MILESTONE: Triple = ['关键学术里程碑', 'Key Academic Milestone', '学術的マイルストーン'];
const INSTITUTION: Triple = ['学派/学术共同体', 'School / Academic Community', '学派・学術コミュニティ'];
const PUBLICATION: Triple = ['发表/版本刊刻', 'Publication / Edition', '論文発表・刊行'];

const EVENT_TYPES: Record<string, Triple> = {
  all: ['全部脉络节点', 'All Milestones', '全タイムライン節点'],
  publication: PUBLICATION,
  theory: THEORY,
  empirical: EMPIRICAL,
  experiment: EXPERIMENT,
  debate: DEBATE,
  archive: ARCHIVE,
  policy: POLICY,
  historical: ['历史背景/事件', 'Historical Context / Event', '歴史的背景・出来事'],
  milestone: MILESTONE,
  institution: INSTITUTION,
  other: ['其他学术节点', 'Other Academic Node', 'その他学術節点'],
  contract: THEORY,
  payment: EMPIRICAL,
  litigation: DEBATE,
  breach: DEBATE,
  investigation: ARCHIVE,
  administrative: POLICY,
  admin_action: POLICY,
  closing: MILESTONE,
  corporate: INSTITUTION,
  employment: INSTITUTION,
  forensic: EXPERIMENT,
  delivery: PUBLICATION,
  notice: PUBLICATION,
};

function lookup(table: Record<string, Triple>, key: unknown, missing: string, lang: Lang): string {
  const k = keyOf(key, missing);
  return Object.hasOwn(table, k) ? pick(table[k], lang) : k;
}

export function timelineEventTypeLabel(key: unknown, lang: Lang = currentLang()): string {
  return lookup(EVENT_TYPES, key, 'all', lang);
}

// ---- pending-verification categories ----

const PENDING: Record<string, Triple> = {
  all: ['全部类别', 'All Categories', '全カテゴリ'],
  low_confidence: ['公式/字迹存疑', 'Low OCR / Formula Confidence', '数式・文字の判読要確認'],
  // What the import files a page under when it waits for review, by what it is about.
  content_unavailable: ['内容未能提取（无文字稿）', 'Content not extracted (no transcript)', '内容を抽出できず（文字起こしなし）'],
  text_layer: ['文字层经修复', 'Repaired text layer', '修復した文字レイヤー'],
  page_image: ['缺少页面图像', 'Missing page image', 'ページ画像なし'],
  encoding: ['文字编码存疑', 'Doubtful text encoding', '文字コード要確認'],
  unreadable_text: ['文字无法读取', 'Text that could not be read', '読み取れない文字'],
  transcript: ['机器转写', 'Machine transcript', '機械による文字起こし'],
  left_out: ['原文件内容未能存入', 'Parts of the file not stored', '保存できなかった内容'],
  stamp_overlap: ['批注/印鉴压字遮挡', 'Marginalia / Seal Overlap', '注記・蔵書印と文字の重なり'],
  logic_conflict: ['跨页图表/页码校准', 'Cross-Page Figure / Page Calibration', '頁またぎ図表・頁番号照合'],
};

export function pendingCategoryLabel(key: unknown, lang: Lang = currentLang()): string {
  return lookup(PENDING, key, 'all', lang);
}

// ---- redaction categories ----

const REDACTION: Record<string, Triple> = {
  all: ['全部类别', 'All', 'すべて'],
  person: ['作者 / 受访者姓名', 'Author / Participant Name', '著者・調査対象者氏名'],
  org: ['高校 / 实验室 / 机构', 'University / Lab / Institution', '大学・研究室・機関名'],
  authority: ['基金委 / 伦理委员会 / 主管机构', 'Funding Agency / IRB / Authority', '助成機関・倫理委員会・所管機関'],
  id_number: ['学工号 / 身份证 / 样本编码', 'Student/Staff ID / Sample Code', '学籍・職員番号・検体コード'],
  phone: ['手机号 / 联系电话', 'Phone Number', '電話番号'],
  bank_account: ['经费账号 / 银行卡号', 'Grant / Bank Account', '研究費口座・銀行口座番号'],
  case_number: ['基金号 / 伦理审批号 / 项目编号', 'Grant / IRB / Project ID', '助成番号・倫理承認番号・課題番号'],
  address: ['田野地点 / 详细地址', 'Field Site / Address', '調査地・所在地'],
  account_id: ['学术主页 / 邮箱 / 社交账号', 'ORCID / Email / Handle', 'ORCID・メール・アカウント'],
  custom: ['自定义匿名词条', 'Custom Redaction Term', 'カスタム匿名語句'],
};

export function redactionCategoryLabel(key: unknown, lang: Lang = currentLang()): string {
  return lookup(REDACTION, key, 'custom', lang);
}
