// Every label a user reads is a word of their language: codes, engine names, file modes and
// settings syntax stay in details, and an English count takes its noun's plural form. The rule
// is held over the three language texts of every `tr(zh, en, ja)` call, `pickText(lang, zh, en,
// ja)` call and [zh, en, ja] table row in the interface's sources.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { handWrittenSources, SRC } from '../testSupport/sourceFiles';

const CJK = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/u;

/** Words that never belong on screen, with what the user should read instead. */
const ENGINEERING: { pattern: RegExp; why: string }[] = [
  { pattern: /LOCAL_ONLY|ON_PREMISE|\blocal_only\b|\bon_premise\b/, why: 'a security level by its code' },
  { pattern: /FTS5|\bRRF\b|\bSQLite\b/, why: 'a search or storage engine by name' },
  { pattern: /grid=|workers=/, why: 'settings syntax' },
  { pattern: /tfidf/i, why: 'a model id' },
  { pattern: /边车|sidecar/i, why: 'the analysis engine by its internal name' },
  { pattern: /\b0600\b/, why: 'a file mode' },
  { pattern: /disabled\/low\/default/, why: 'setting values as codes' },
  { pattern: /\d+ src\b|\bsrc·|\bdocs\b/, why: 'an abbreviation for sources' },
];

// In English, a count before a noun made plural by hand ("${n} rules") reads "1 rules".
// Any noun ending in "s" after a bare count counts, but for verbs and words that are no plural.
const BARE_PLURAL = /(?<![.\w])\$\{(?!countEn\()[^}?]+\} (?:[a-z-]+ )?(?!(?:is|was|has|does|this|its|plus|class|focus|status|bytes?|ms|belongs|exists)\b)[a-z]{2,}s\b/;

interface Triple {
  where: string;
  texts: [string, string, string];
  /** The English text as written, interpolations included. */
  enSource: string;
}

function literalText(node: ts.Node, source: ts.SourceFile): string | null {
  if (ts.isStringLiteralLike(node)) return node.text;
  if (ts.isTemplateExpression(node)) return [node.head.text, ...node.templateSpans.map((s) => s.literal.text)].join('\u0000');
  if (ts.isParenthesizedExpression(node)) return literalText(node.expression, source);
  return null;
}

// Every source parsed once, for all the checks below.
const SOURCES = handWrittenSources().map((file) => ({
  file,
  source: ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true, file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS),
}));

function triples({ file, source }: { file: string; source: ts.SourceFile }): Triple[] {
  const where = (node: ts.Node) => `${path.relative(SRC, file)}:${source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1}`;
  const out: Triple[] = [];
  const take = (node: ts.Node, args: readonly ts.Node[]) => {
    const texts = args.map((a) => literalText(a, source));
    if (texts.some((t) => t === null)) return;
    out.push({ where: where(node), texts: texts as [string, string, string], enSource: args[1].getText(source) });
  };
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node)) {
      const callee = node.expression;
      const name = ts.isIdentifier(callee) ? callee.text : ts.isPropertyAccessExpression(callee) ? callee.name.text : '';
      if (name === 'tr' && node.arguments.length === 3) take(node, node.arguments);
      if (name === 'pickText' && node.arguments.length === 4) take(node, node.arguments.slice(1));
    }
    if (ts.isArrayLiteralExpression(node) && node.elements.length === 3) {
      const texts = node.elements.map((e) => literalText(e, source));
      if (texts.every((t) => t !== null) && CJK.test(texts[0] ?? '')) take(node, node.elements);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return out;
}

const ALL = SOURCES.flatMap(triples);

// Parsing and walking every source takes a second or two on a loaded machine.
describe('the words users read', { timeout: 30_000 }, () => {
  it('finds the language texts it holds the rule over', () => {
    expect(ALL.length).toBeGreaterThan(1500);
  });

  it('never shows a code, an engine name, settings syntax or a file mode', () => {
    const found: string[] = [];
    for (const t of ALL) {
      for (const [i, text] of t.texts.entries()) {
        for (const rule of ENGINEERING) {
          if (rule.pattern.test(text)) found.push(`${t.where} [${['zh', 'en', 'ja'][i]}] ${rule.why}: ${text.replaceAll('\u0000', '…')}`);
        }
      }
    }
    expect(found).toEqual([]);
  });

  it('names no security level by its code in any text of the interface', () => {
    const found: string[] = [];
    for (const { file, source } of SOURCES) {
      const visit = (node: ts.Node) => {
        const text = ts.isStringLiteralLike(node) || ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node) || ts.isJsxText(node) ? node.text : '';
        if (/LOCAL_ONLY|ON_PREMISE/.test(text)) found.push(`${path.relative(SRC, file)}: ${text}`);
        ts.forEachChild(node, visit);
      };
      visit(source);
    }
    expect(found).toEqual([]);
  });

  it('words an English count with the plural helper, not a hand-made plural', () => {
    const found = ALL.filter((t) => BARE_PLURAL.test(t.enSource)).map((t) => `${t.where}: ${t.enSource}`);
    expect(found).toEqual([]);
  });

  it('keeps Chinese out of the English text', () => {
    // A list of three Chinese choices is no triple; a language is named in its own words.
    const found = ALL.filter((t) => !t.texts.every((x) => CJK.test(x)))
      .filter((t) => CJK.test(t.texts[1].replace(/简体中文|中文|日本語/gu, '')))
      .map((t) => `${t.where}: ${t.texts[1]}`);
    expect(found).toEqual([]);
  });
});
