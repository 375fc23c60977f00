// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreError } from '../../core/coreError';
import { applyLangToPage, type Lang } from '../../core/lang';
import type { CaseSummary } from '../../frame/types';
import { LangContext, langContextValue } from '../../hooks/useLang';
import { installFakeCore, settle } from '../../test/fakeCore';
import RedactionView from './RedactionView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

beforeEach(() => {
  installFakeCore({ list_redaction_entries: () => [], list_documents: () => [] });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

describe('the redaction bar', () => {
  const cases = [
    { level: 'local_only', disabled: true, text: '保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。' },
    { level: 'byok', disabled: false, text: '当前课题未开放外部 MCP' },
  ];
  for (const c of cases) {
    it(`offers to open MCP with redaction ${c.disabled ? 'disabled, with why,' : 'enabled'} for a ${c.level} project`, async () => {
      const project = { id: 'c1', name: 'Thesis', security_level: c.level, mcp_enabled: false, mcp_redact: false } as CaseSummary;
      await act(async () => root.render(<RedactionView caseId="c1" activeCase={project} onCaseChanged={() => {}} onOpenSettings={() => {}} />));
      await settle(() => expect(host.querySelector('[data-testid="redaction-mcp-enable"]')).not.toBeNull());
      const button = host.querySelector<HTMLButtonElement>('[data-testid="redaction-mcp-enable"]')!;
      expect(button.disabled).toBe(c.disabled);
      expect(host.querySelector('[data-testid="redaction-mcp-bar"]')!.textContent).toContain(c.text);
    });
  }
});

describe('a failed scan', () => {
  afterEach(() => applyLangToPage('zh', ''));

  it.each([
    ['zh', '敏感词扫描失败', '详情：ValueError: no such case'],
    ['en', 'The scan for names and sensitive numbers could not be completed', 'Details: ValueError: no such case'],
    ['ja', '氏名と機微な番号のスキャンを完了できませんでした', '詳細：ValueError: no such case'],
  ] as const)('says in %s what failed, the sidecar\'s words only on the detail line', async (lang: Lang, head, detail) => {
    installFakeCore({
      list_redaction_entries: () => [],
      list_documents: () => [],
      scan_case_redaction: () => {
        throw new CoreError('敏感词扫描失败: ValueError: no such case', 'redaction.scan_failed', { detail: 'ValueError: no such case' });
      },
    });
    applyLangToPage(lang, '');
    const project = { id: 'c1', name: 'Thesis', security_level: 'byok', mcp_enabled: false, mcp_redact: false } as CaseSummary;
    await act(async () =>
      root.render(
        <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
          <RedactionView caseId="c1" activeCase={project} onCaseChanged={() => {}} onOpenSettings={() => {}} />
        </LangContext.Provider>,
      ),
    );
    await settle(() => expect(host.querySelector('[data-testid="redaction-scan"]')).not.toBeNull());
    await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="redaction-scan"]')!.click());
    await settle(() => expect(host.querySelector('[data-testid="redaction-error"]')).not.toBeNull());
    const shown = host.querySelector('[data-testid="redaction-error"]')!;
    expect(shown.querySelector('[data-testid="error-head"]')?.textContent).toBe(head);
    expect(shown.querySelector('[data-testid="error-detail"]')?.textContent ?? '').toBe(detail);
  });
});
