// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaseSummary } from '../../frame/types';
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
