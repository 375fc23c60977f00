// The rail's view entries: groups, labels, tooltips and icons.
import { BookOpen, CircleCheck, Clock, GraduationCap, LayoutDashboard, Lock, Scale, Scissors, type LucideIcon } from 'lucide-react';
import type { Tr } from '../core/lang';
import type { ViewId } from '../core/viewCatalog';

export interface RailEntry {
  id: ViewId;
  group: 1 | 2 | 3;
  label: string;
  tooltip: string;
  icon: LucideIcon;
}

export function railEntries(tr: Tr): RailEntry[] {
  return [
    { id: 'reader', group: 1, icon: BookOpen, label: tr('精读', 'Read', '精読'), tooltip: tr('双栏精读与原书印制页码对照', 'Dual-Pane Academic Reader (Formula & Printed Page Sync)', '二画面対照精読リーダー（縦書き・数式対応）') },
    { id: 'overview', group: 1, icon: LayoutDashboard, label: tr('综述', 'Brief', '概要'), tooltip: tr('课题文献台账与研究概览', 'Project Overview & Literature Ledger', '研究課題概要・文献台帳') },
    { id: 'timeline', group: 1, icon: Clock, label: tr('脉络', 'Time', '年表'), tooltip: tr('学术演进与思想史时间线', 'Intellectual Evolution & Publication Timeline', '学術史・研究史タイムライン') },
    { id: 'anomalies', group: 1, icon: Scale, label: tr('交锋', 'Debate', '交鋒'), tooltip: tr('跨文献观点交锋与研究空白排查', 'Cross-Paper Debates & Research Gaps', '学説対立・研究空白の検査') },
    { id: 'feynman', group: 1, icon: GraduationCap, label: tr('费曼', 'Study', '学習'), tooltip: tr('费曼主动学习、苏格拉底自述批改与 Anki 闪卡导出', 'Feynman Active-Learning, Socratic Teach-Back & Anki Flashcards', 'ファインマン能動学習・口述添削・Ankiカード出力') },
    { id: 'organize', group: 2, icon: Scissors, label: tr('归档', 'Sort', '整理'), tooltip: tr('文献智能拆包、章节归档与书目规范整理', 'Literature Split, Chapter Organization & Filing', '文献の分割・章節整理・書誌整序') },
    { id: 'redaction', group: 2, icon: Lock, label: tr('脱敏', 'Mask', '匿名化'), tooltip: tr('双盲审稿匿名化与田野/临床伦理脱敏工作台', 'Blind-Review & Fieldwork Ethics Redaction', '査読匿名化・研究倫理マスキング') },
    { id: 'pending', group: 3, icon: CircleCheck, label: tr('待核', 'Verify', '要確認'), tooltip: tr('公式角标、模糊扫描与印制页码待核对清单', 'Low-Confidence Formula & Page Verification Queue', '数式・判読要注意・原頁確認リスト') },
  ];
}

/** A counter as the rail shows it: above 99 it reads "99+". */
export function countBadge(count: number): string {
  return count > 99 ? '99+' : String(count);
}
