// The lines the local rules make of a page when no model worked it (the intuition tab): the sidecar
// answers them in Chinese with the parts they were made of; they are worded here in the
// interface's language from those parts (tests/data/feynman_rules.json ties the Chinese lines).
import type { Lang } from '../../core/lang';
import type { FeynmanIntuitionResult } from '../../core/studyCommands';

export interface IntuitionParts {
  essence: string;
  terms: string[];
  steps: string[];
}

export interface IntuitionLines {
  analogy: string;
  steps: string[];
  misconceptions: string[];
  check: string;
}

/** The rules' lines of `parts` in `lang`. */
export function intuitionWords(parts: IntuitionParts, lang: Lang): IntuitionLines {
  const { essence, terms } = parts;
  if (lang === 'en') {
    const topic = terms.length > 0 ? terms.join(', ') : 'this page';
    return {
      analogy:
        `**The essence in one sentence**: ${essence}\n\n` +
        `**An everyday analogy**: think of “${topic}” as building blocks — first know each block (the basic concepts), ` +
        'then see by which rules they fit together (the steps of reasoning), and last check that the shape they make holds (the conclusion and when it applies).',
      steps: parts.steps.map((s, i) => `Step ${i + 1}: ${s}`),
      misconceptions: [
        ...terms.slice(0, 2).map((t) => `Taking “${t}” as a conclusion that holds without conditions, overlooking the premises the text gives.`),
        'Remembering only the conclusion without the derivation, so that in another situation you cannot tell whether it still applies.',
      ],
      check: terms.length > 0 ? `If the premises this page sets for “${terms[0]}” were removed, would the conclusion still hold? Why?` : '',
    };
  }
  if (lang === 'ja') {
    const topic = terms.length > 0 ? terms.join('、') : 'この頁の内容';
    return {
      analogy:
        `**一文でいう本質**：${essence}\n\n` +
        `**身近なたとえ**：「${topic}」を積み木と考えてみましょう——まず一つひとつの積み木（基本概念）を見分け、` +
        '次にそれがどんな規則で組み合わさるか（推論の手順）を見て、最後にできた形が安定しているか（結論と適用条件）を確かめます。',
      steps: parts.steps.map((s, i) => `ステップ ${i + 1}：${s}`),
      misconceptions: [
        ...terms.slice(0, 2).map((t) => `「${t}」を無条件に成り立つ結論と取り違え、原文が示す前提を見落とす。`),
        '結論だけを覚えて導出を見ないため、状況が変わると結論がまだ当てはまるか判断できない。',
      ],
      check: terms.length > 0 ? `この頁が「${terms[0]}」について置いている前提を外しても、結論は成り立ちますか？なぜですか？` : '',
    };
  }
  const topic = terms.length > 0 ? terms.join('、') : '本页内容';
  return {
    analogy:
      `**一句话本质**：${essence}\n\n` +
      `**生活类比**：把「${topic}」想成搭积木——先认清每块积木（基本概念），` +
      '再看它们按什么规则拼在一起（推理步骤），最后检查拼出的形状是否稳固（结论与适用条件）。',
    steps: parts.steps.map((s, i) => `第 ${i + 1} 步：${s}`),
    misconceptions: [...terms.slice(0, 2).map((t) => `误把「${t}」当作无条件成立的结论，忽略了原文给出的前提。`), '只记结论不看推导，换一个情境就无法判断结论是否仍然适用。'],
    check: terms.length > 0 ? `如果去掉本页关于「${terms[0]}」的前提条件，结论还成立吗？为什么？` : '',
  };
}

/** The result as shown: the rules' lines in `lang` where the rules made them, the model's as it
 *  answered. */
export function shownIntuition<T extends Pick<FeynmanIntuitionResult, 'intuition_analogy' | 'derivation_steps' | 'misconceptions' | 'socratic_check' | 'rules_parts'>>(result: T, lang: Lang): T {
  const parts = result.rules_parts;
  if (!parts || !Array.isArray(parts.terms) || !Array.isArray(parts.steps)) return result;
  const lines = intuitionWords(parts, lang);
  return { ...result, intuition_analogy: lines.analogy, derivation_steps: lines.steps, misconceptions: lines.misconceptions, socratic_check: lines.check };
}
