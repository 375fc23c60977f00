// Markdown with TeX math: one shared plug-in configuration, the delimiter normaliser that runs
// before parsing, the display-math wrapper that runs after typesetting, the math-element test and
// the copy-to-clipboard helper of the math card.
import type { Element, ElementContent, Root, RootContent } from 'hast';
import rehypeKatex from 'rehype-katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import type { PluggableList } from 'unified';

// ---- delimiter normaliser ----

const FENCE = /^\s*(`{3,}|~{3,})/;
const DOLLAR_BLOCK = /^\s*\$\$(.*?)\$\$\s*$/;
const BRACKET_BLOCK = /^\s*\\\[(.*)\\\]\s*$/;
const BRACKET_ALONE = /^\s*(\\\[|\\\])\s*$/;
const CODE_SPAN = /(`+)[^`]*?\1/g;
const PAREN_INLINE = /\\\(([\s\S]*?)\\\)/g;

function rewriteInline(line: string): string {
  let out = '';
  let last = 0;
  for (const match of line.matchAll(CODE_SPAN)) {
    const at = match.index ?? 0;
    out += line.slice(last, at).replace(PAREN_INLINE, (_, inner: string) => `$${inner.trim()}$`);
    out += match[0];
    last = at + match[0].length;
  }
  return out + line.slice(last).replace(PAREN_INLINE, (_, inner: string) => `$${inner.trim()}$`);
}

/**
 * Rewrites the LaTeX delimiters models often emit (`\(` `\)` `\[` `\]`, and `$$…$$` on one line)
 * into the dollar blocks the parser reads; fenced code and code spans stay untouched.
 */
export function normalizeMath(text: string | null | undefined, enabled = true): string {
  if (!text) return '';
  if (!enabled || !(text.includes('$') || text.includes('\\[') || text.includes('\\('))) return text;

  const out: string[] = [];
  let fence: string | null = null;
  for (const line of text.split('\n')) {
    const fenceMatch = FENCE.exec(line);
    if (fenceMatch) {
      const run = fenceMatch[1];
      if (fence === null) fence = run;
      else if (run[0] === fence[0] && run.length >= fence.length && line.trim() === run) fence = null;
      out.push(line);
      continue;
    }
    if (fence !== null) {
      out.push(line);
      continue;
    }
    const dollar = DOLLAR_BLOCK.exec(line);
    if (dollar && !dollar[1].includes('$$')) {
      out.push('$$', dollar[1].trim(), '$$');
      continue;
    }
    const bracket = BRACKET_BLOCK.exec(line);
    if (bracket) {
      out.push('$$', bracket[1].trim(), '$$');
      continue;
    }
    if (BRACKET_ALONE.test(line)) {
      out.push('$$');
      continue;
    }
    out.push(line.includes('\\(') && line.includes('\\)') ? rewriteInline(line) : line);
  }
  return out.join('\n');
}

// ---- display-math wrapper ----

function classList(node: Element): string[] {
  const value: unknown = node.properties?.className;
  if (Array.isArray(value)) return value.map(String);
  if (typeof value === 'string') return value.split(/\s+/).filter(Boolean);
  return [];
}

function textOf(node: ElementContent): string {
  if (node.type === 'text') return node.value;
  if (node.type === 'element') return node.children.map(textOf).join('');
  return '';
}

// Depth first: the first `annotation` of encoding application/x-tex with a non-empty text.
function texSource(node: Element): string | null {
  if (node.tagName === 'annotation' && node.properties?.encoding === 'application/x-tex') {
    const text = node.children.map(textOf).join('').trim();
    if (text) return text;
  }
  for (const child of node.children) {
    if (child.type !== 'element') continue;
    const found = texSource(child);
    if (found !== null) return found;
  }
  return null;
}

function wrapChildren(parent: Root | Element): void {
  parent.children = (parent.children as RootContent[]).map((child) => {
    if (child.type !== 'element') return child;
    if (classList(child).includes('katex-display')) {
      const wrap: Element = {
        type: 'element',
        tagName: 'div',
        properties: { className: ['pm-math-display-wrap'], dataLatex: texSource(child) ?? '' },
        children: [child],
      };
      return wrap;
    }
    wrapChildren(child);
    return child;
  }) as typeof parent.children;
}

/** Puts every display formula into a `div.pm-math-display-wrap` carrying its TeX source. */
export function rehypeWrapDisplayMath() {
  return (tree: Root) => {
    wrapChildren(tree);
  };
}

// ---- the shared configuration, made once ----

export const remarkPlugins: PluggableList = [remarkGfm, [remarkMath, { singleDollarTextMath: true }]];

export const rehypePlugins: PluggableList = [
  [rehypeKatex, { strict: false, throwOnError: false, trust: false, output: 'htmlAndMathml' }],
  rehypeWrapDisplayMath,
];

// ---- math-element test ----

/** True for a rendered element that carries a `data-latex` text or a KaTeX / display-math class. */
export function isMathElement(node: unknown): boolean {
  if (typeof node !== 'object' || node === null) return false;
  const props = (node as { props?: Record<string, unknown> }).props;
  if (!props || typeof props !== 'object') return false;
  if (typeof props['data-latex'] === 'string') return true;
  const cls = props.className;
  const names = Array.isArray(cls) ? cls.map(String) : typeof cls === 'string' ? cls.split(/\s+/) : [];
  return names.some((name) => name.includes('katex') || name.includes('pm-math-display'));
}

// ---- copy text ----

/** Puts the text on the clipboard; the copy command is the fallback. Answers whether it worked. */
export async function copyText(text: string): Promise<boolean> {
  try {
    const clipboard = globalThis.navigator?.clipboard;
    if (clipboard?.writeText) {
      await clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the copy command
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    area.style.top = '0';
    area.style.left = '0';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
    return true;
  } catch {
    return false;
  }
}
