// Discipline lenses of a project and the citation styles, with their defaults and normalising.
import { currentLang, pickText, type Lang } from './lang';

export const LENS_IDS = ['general', 'stem_ai', 'law_policy', 'humanities', 'econ_soc', 'bio_med', 'course_study'] as const;
export type LensId = (typeof LENS_IDS)[number];

export const STYLE_IDS = ['gbt7714', 'apa7', 'clsci', 'ieee', 'bibtex'] as const;
export type CitationStyleId = (typeof STYLE_IDS)[number];

export interface LensRecord {
  id: LensId;
  label: string;
  shortLabel: string;
  description: string;
  badgeCls: string;
  defaultCitationStyle: CitationStyleId;
  numberLabel: string;
  numberPlaceholder: string;
}

export interface CitationStyleRecord {
  id: CitationStyleId;
  label: string;
  shortLabel: string;
  description: string;
}

type Triple = readonly [string, string, string];

interface LensRow {
  label: Triple;
  shortLabel: Triple;
  description: Triple;
  badgeCls: string;
  numberLabel: Triple;
  numberPlaceholder: Triple;
}

const LENSES: Record<LensId, LensRow> = {
  general: {
    label: ['通用学术', 'General', '汎用学術'],
    shortLabel: ['通用学术', 'General', '汎用'],
    description: [
      '通用跨学科研究与深度学习：入库文献后可自动识别学科属性，亦可随时手动切换六大学科透镜',
      'Cross-disciplinary research & deep study: auto-detects discipline after ingestion or switch lenses anytime',
      '分野横断の研究・深掘り学習：資料取込後に分野を自動判定（手動切替も随時可能）',
    ],
    badgeCls: 'bg-slate-100 text-slate-700 border-slate-200',
    numberLabel: ['课题编号 / 课程代号（选填）', 'Project / Course Code (optional)', '課題・講義コード（任意）'],
    numberPlaceholder: ['例如：2026-Thesis-Ch1', 'e.g. 2026-Thesis-Ch1', '例：2026-Thesis-Ch1'],
  },
  stem_ai: {
    label: ['理工 · AI · 数理', 'STEM · AI', '理工・AI'],
    shortLabel: ['理工AI', 'STEM/AI', '理工AI'],
    description: [
      '计算机、人工智能与数理工程：强化双栏论文阅读顺序、KaTeX 公式推导、消融实验对比与 IEEE/BibTeX 引注',
      'CS, AI & Math: two-column reading order, KaTeX equation fidelity, ablation comparison & IEEE/BibTeX citations',
      '情報・AI・数理：2段組論文の読解順、KaTeX数式復元、実験比較表、IEEE/BibTeX引用に対応',
    ],
    badgeCls: 'bg-sky-50 text-sky-800 border-sky-200',
    numberLabel: [
      '项目代号 / 基金或课程编号（选填）',
      'Project / Grant / Course Code (optional)',
      '研究課題・講義コード（任意）',
    ],
    numberPlaceholder: ['例如：NSFC-2026-AI01 / CS229', 'e.g. arXiv-Reading / CS229', '例：JSPS-2026-01 / CS229'],
  },
  law_policy: {
    label: ['法学 · 政治 · 政策', 'Law · Policy', '法学・政治'],
    shortLabel: ['法学政策', 'Law/Policy', '法学政策'],
    description: [
      '法学教义学、公共政策与国际关系：精准锚定原书印制页码（含罗马数字前言）、学派观点交锋与 CLSCI 脚注引注',
      'Legal doctrine & public policy: exact printed-page anchors, doctrinal debate matrix & CLSCI footnote citations',
      '法解釈学・公共政策：原書印刷頁アンカー（ローマ数字前付含む）、学説対立、CLSCI脚注形式に対応',
    ],
    badgeCls: 'bg-indigo-50 text-indigo-800 border-indigo-200',
    numberLabel: ['研究主题编号 / 课题号（选填）', 'Research / Grant Code (optional)', '研究課題番号（任意）'],
    numberPlaceholder: ['例如：CLSCI-2026-民法请求权', 'e.g. LAW-2026-Doctrine', '例：LAW-2026-判例研究'],
  },
  humanities: {
    label: ['文史哲 · 原典古籍', 'Humanities', '人文・古典'],
    shortLabel: ['文史哲', 'Humanities', '文史哲'],
    description: [
      '文学、历史、哲学与古典文献：支持竖排古籍识读、原典版本异文对照、思想史时间脉络与严格原页码标注',
      'Literature, history & philosophy: vertical classics OCR, primary-source collation & intellectual timeline',
      '文学・歴史・哲学・古典籍：縦書き古籍OCR、原典異同対照、思想史年表・厳密頁数注記に対応',
    ],
    badgeCls: 'bg-amber-50 text-amber-800 border-amber-200',
    numberLabel: ['专题 / 古籍部类代号（选填）', 'Archive / Collection Code (optional)', '史料・分類コード（任意）'],
    numberPlaceholder: ['例如：HIST-宋代财政史料', 'e.g. HIST-Primary-Sources', '例：HIST-原典講読'],
  },
  econ_soc: {
    label: ['经管 · 社科 · 实证', 'Econ · Soc', '経済・社会'],
    shortLabel: ['经管社科', 'Econ/Soc', '経管社会'],
    description: [
      '经济学、管理学与社会学：突出实证回归表显著性校验、识别策略/内生性对比、田野访谈伦理脱敏与 APA 规范',
      'Economics, management & sociology: regression table extraction, identification strategies & field-note redaction',
      '経済・経営・社会学：回帰分析表の有意性確認、識別戦略の比較、フィールド調査の匿名化に対応',
    ],
    badgeCls: 'bg-emerald-50 text-emerald-800 border-emerald-200',
    numberLabel: ['课题 / 田野调查编号（选填）', 'Study / Fieldwork Code (optional)', '調査・研究コード（任意）'],
    numberPlaceholder: ['例如：ECON-DID-2026', 'e.g. ECON-2026-Panel', '例：ECON-2026-実証'],
  },
  bio_med: {
    label: ['生医 · 心理 · 临床', 'Bio · Med', '生命・医学'],
    shortLabel: ['生医心理', 'Bio/Med', '生医心理'],
    description: [
      '医学、生命科学与心理学：聚焦样本量与对照组设计、统计检验力、APA 7th 引注与临床/被试隐私脱敏',
      'Medicine, life sciences & psychology: RCT/cohort design checks, statistical metrics & patient redaction',
      '医学・生命科学・心理学：症例数・対照群比較、統計指標、APA 7th形式、臨床データ匿名化に対応',
    ],
    badgeCls: 'bg-rose-50 text-rose-800 border-rose-200',
    numberLabel: ['实验 / 伦理审查号（选填）', 'Protocol / IRB Code (optional)', '研究・倫理審査番号（任意）'],
    numberPlaceholder: ['例如：IRB-2026-018', 'e.g. IRB-2026-018', '例：IRB-2026-018'],
  },
  course_study: {
    label: ['课程 · 备考 · 笔记', 'Coursework', '講義・試験'],
    shortLabel: ['课程备考', 'Course', '講義備忘'],
    description: [
      '课程学习、考研考博与资格备考：自动提取教材章节树、生成费曼直觉讲义、课堂页码实时联动与 Anki 复习闪卡',
      'Coursework & exam prep: textbook chapter trees, Feynman intuition notes, live lecture tracking & Anki cards',
      '講義学習・大学院入試・資格対策：教科書目次ツリー、ファインマン解説、講義リアルタイム連動とAnkiカード',
    ],
    badgeCls: 'bg-violet-50 text-violet-800 border-violet-200',
    numberLabel: ['课程代码 / 考试科目（选填）', 'Course Code / Exam Subject (optional)', '講義コード・試験科目（任意）'],
    numberPlaceholder: ['例如：MATH-概率论与数理统计', 'e.g. STAT-301-Final', '例：STAT-301-期末対策'],
  },
};

interface StyleRow {
  label: Triple;
  shortLabel: string;
  description: Triple;
}

const STYLES: Record<CitationStyleId, StyleRow> = {
  gbt7714: {
    label: ['GB/T 7714-2015（中文国标顺序编码）', 'GB/T 7714-2015 (Chinese National Std)', 'GB/T 7714-2015（中国国家標準）'],
    shortLabel: 'GB/T 7714',
    description: ['中文核心期刊与硕博学位论文通用规范', 'Standard for Chinese journals & theses', '中国語学術誌・学位論文標準'],
  },
  apa7: {
    label: ['APA 7th（社科 / 经管 / 医学心理）', 'APA 7th (Social / Econ / Bio-Med)', 'APA 7th（社会・経済・心理医学）'],
    shortLabel: 'APA 7th',
    description: ['作者-年份制国际期刊通行规范', 'Author-date international standard', '著者・発行年方式'],
  },
  clsci: {
    label: ['CLSCI 法学引注手册（脚注页码体）', 'CLSCI Chinese Legal Citation', 'CLSCI 中国法学引用マニュアル'],
    shortLabel: 'CLSCI 法学',
    description: ['中文法学核心期刊专用页底脚注规范', 'Chinese legal scholarship footnote style', '法学論文向け厳密頁注形式'],
  },
  ieee: {
    label: ['IEEE Numbered（理工 / AI 工程）', 'IEEE Numbered (CS / Engineering)', 'IEEE 番号順（理工・AI工学）'],
    shortLabel: 'IEEE',
    description: ['计算机与电子信息顶会/期刊通用编号规范', 'Standard for CS & Engineering venues', '情報・工学系国際会議標準'],
  },
  bibtex: {
    label: ['BibTeX / LaTeX（Overleaf 协同）', 'BibTeX / LaTeX (Overleaf)', 'BibTeX / LaTeX（Overleaf連携）'],
    shortLabel: 'BibTeX',
    description: ['一键导出 .bib 与 \\cite[p.~X]{key}', 'Direct .bib & \\cite[p.~X]{key} export', '.bib と \\cite[p.~X]{key} を出力'],
  },
};

function isLens(value: string): value is LensId {
  return (LENS_IDS as readonly string[]).includes(value);
}

function isStyle(value: string): value is CitationStyleId {
  return (STYLE_IDS as readonly string[]).includes(value);
}

function folded(value: unknown): string {
  return typeof value === 'string' ? value.trim().toLowerCase() : '';
}

export function normalizeLens(value: unknown): LensId {
  const id = folded(value);
  return isLens(id) ? id : 'general';
}

export function defaultCitationStyle(lens: unknown): CitationStyleId {
  switch (normalizeLens(lens)) {
    case 'stem_ai':
      return 'ieee';
    case 'law_policy':
      return 'clsci';
    case 'econ_soc':
    case 'bio_med':
      return 'apa7';
    default:
      return 'gbt7714';
  }
}

export function normalizeCitationStyle(style: unknown, lens: unknown): CitationStyleId {
  const id = folded(style);
  return isStyle(id) ? id : defaultCitationStyle(lens);
}

export function lensRecord(lens: unknown, lang: Lang = currentLang()): LensRecord {
  const id = normalizeLens(lens);
  const row = LENSES[id];
  const t = (triple: Triple) => pickText(lang, triple[0], triple[1], triple[2]);
  return {
    id,
    label: t(row.label),
    shortLabel: t(row.shortLabel),
    description: t(row.description),
    badgeCls: row.badgeCls,
    defaultCitationStyle: defaultCitationStyle(id),
    numberLabel: t(row.numberLabel),
    numberPlaceholder: t(row.numberPlaceholder),
  };
}

export function lensRecords(lang: Lang = currentLang()): LensRecord[] {
  return LENS_IDS.map((id) => lensRecord(id, lang));
}

export function citationStyleRecords(lang: Lang = currentLang()): CitationStyleRecord[] {
  return STYLE_IDS.map((id) => {
    const row = STYLES[id];
    return {
      id,
      label: pickText(lang, row.label[0], row.label[1], row.label[2]),
      shortLabel: row.shortLabel,
      description: pickText(lang, row.description[0], row.description[1], row.description[2]),
    };
  });
}
