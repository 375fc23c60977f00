// @vitest-environment happy-dom
// The outside-AI switch of a project, against the panel's own state: a refused switch reads the
// project list again, so the row shows what the project now is, and the refusal stays on screen
// through that reload until the user dismisses it.
import { act, useMemo, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreError } from '../../core/coreError';
import { makeTr, type Lang } from '../../core/lang';
import { LangContext, langContextValue } from '../../hooks/useLang';
import type { McpCase } from './mcpTypes';

const client = vi.hoisted(() => ({
  getMcpClientConfigs: vi.fn(),
  getMcpHttpStatus: vi.fn(),
  toggleCaseMcp: vi.fn(),
}));
vi.mock('../../core/client', () => ({ client }));

import { McpPanel } from './McpPanel';
import { useMcpPanel } from './useMcpPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const project = (level: string, enabled = false): McpCase =>
  ({ id: 'case_a', name: 'Field Notes', security_level: level, mcp_enabled: enabled, doc_count: 1, page_count: 2 }) as McpCase;

// What the project list holds in the vault: another window may change it behind the panel.
let stored: McpCase[];
let reads: number;

/** The dialog's part of the frame: the list it was given, read again (with new settings, as the
 *  frame's reload does) whenever the panel says a project changed. */
function Harness({ opening, lang = 'en' }: { opening: number; lang?: Lang }) {
  const [cases, setCases] = useState<McpCase[]>(() => stored.map((c) => ({ ...c })));
  const [settings, setSettings] = useState({});
  const reload = useMemo(() => ({}), [opening, settings]);
  const reset = useMemo(() => ({}), [opening]);
  const [state, actions] = useMcpPanel(
    true,
    reload,
    makeTr(lang),
    () => {
      reads += 1;
      void Promise.resolve().then(() => {
        setCases(stored.map((c) => ({ ...c })));
        setSettings({});
      });
    },
    reset,
  );
  return <McpPanel cases={cases} advanced={false} state={state} actions={actions} />;
}

function InLang({ opening, lang }: { opening: number; lang: Lang }) {
  return (
    <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
      <Harness opening={opening} lang={lang} />
    </LangContext.Provider>
  );
}

function InEnglish({ opening }: { opening: number }) {
  return <InLang opening={opening} lang="en" />;
}

let host: HTMLElement;
let root: Root;

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await act(async () => await Promise.resolve());
}

const q = (id: string) => host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;

beforeEach(() => {
  for (const fn of Object.values(client)) fn.mockReset();
  client.getMcpClientConfigs.mockResolvedValue(null);
  client.getMcpHttpStatus.mockResolvedValue({ running: false, port: 8765 });
  reads = 0;
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('the outside-AI switch of a project', () => {
  it('after a refusal shows the row as the project now is, and keeps the refusal until dismissed', async () => {
    stored = [project('saas')];
    await act(async () => root.render(<InEnglish opening={1} />));
    await settle();
    const button = () => q('mcp-access-button') as HTMLButtonElement;
    expect(button().disabled).toBe(false);
    expect(button().textContent).toBe('Enable Access');

    // Another window keeps the project on this computer; the core refuses the switch.
    stored = [project('local_only')];
    client.toggleCaseMcp.mockRejectedValue(
      new CoreError('保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。\n详情：保密级别 local_only', 'mcp.level_refused', { level: 'local_only' }),
    );
    await act(async () => button().click());
    await settle();

    expect(client.toggleCaseMcp).toHaveBeenCalledWith({ caseId: 'case_a', enabled: true });
    expect(reads).toBe(1);
    // The row tells the truth: the switch is closed and the project stays on this computer; why
    // is said once, by the banner above.
    expect(button().disabled).toBe(true);
    expect(q('mcp-local-only')?.textContent).toBe('This computer only');
    // The refusal outlived the reload it caused.
    const error = q('mcp-error');
    expect(error?.querySelector('[data-testid="error-head"]')?.textContent).toBe(
      'Projects at the "Local Only" level are never opened to outside AI (MCP).',
    );
    expect(error?.querySelector('[data-testid="error-detail"]')?.textContent).toBe('Details: level local_only');

    await act(async () => q('mcp-error-dismiss')?.click());
    expect(q('mcp-error')).toBeNull();
    expect(button().disabled).toBe(true);
    // Once the banner is dismissed the row says why itself.
    expect(q('mcp-local-only')?.textContent).toContain('"Local Only"');
  });

  it.each([
    ['zh', '保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。', '仅限本机'],
    ['en', 'Projects at the "Local Only" level are never opened to outside AI (MCP).', 'This computer only'],
    ['ja', '「完全ローカル」の課題は外部 AI（MCP）に公開できません。', 'この端末のみ'],
  ] as const)('says a refused switch once in %s: the banner, not the row as well', async (lang, said, state) => {
    stored = [project('saas')];
    await act(async () => root.render(<InLang opening={1} lang={lang} />));
    await settle();
    stored = [project('local_only')];
    client.toggleCaseMcp.mockRejectedValue(
      new CoreError('保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。\n详情：保密级别 local_only', 'mcp.level_refused', { level: 'local_only' }),
    );
    await act(async () => (q('mcp-access-button') as HTMLButtonElement).click());
    await settle();
    const head = q('mcp-error')?.querySelector('[data-testid="error-head"]')?.textContent ?? '';
    expect(head).toContain(lang === 'zh' ? '本地绝密' : lang === 'en' ? 'Local Only' : '完全ローカル');
    const page = host.textContent ?? '';
    expect(page.split(head).length - 1, page).toBe(1);
    expect(q('mcp-local-only')?.textContent).toBe(state);
    expect((q('mcp-access-button') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => q('mcp-error-dismiss')?.click());
    expect(q('mcp-local-only')?.textContent).toBe(said);
  });

  it('keeps the row\'s own note when the banner says something else', async () => {
    stored = [project('local_only'), { ...project('saas'), id: 'case_b', name: 'Open Notes' }];
    await act(async () => root.render(<InEnglish opening={1} />));
    await settle();
    expect(q('mcp-local-only')).not.toBeNull();
    client.toggleCaseMcp.mockRejectedValue(new CoreError('数据库正忙', 'db.busy', {}));
    const open = host.querySelector('[data-case="case_b"] [data-testid="mcp-access-button"]') as HTMLButtonElement;
    await act(async () => open.click());
    await settle();
    expect(q('mcp-error')).not.toBeNull();
    expect(q('mcp-local-only')?.textContent).toContain('"Local Only"');
  });

  it('clears what it said when the panel is opened anew, not when the lists are read again', async () => {
    stored = [project('saas')];
    await act(async () => root.render(<InEnglish opening={1} />));
    await settle();
    client.toggleCaseMcp.mockRejectedValue(new CoreError('数据库正忙', 'db.busy', {}));
    await act(async () => (q('mcp-access-button') as HTMLButtonElement).click());
    await settle();
    expect(q('mcp-error')).not.toBeNull();
    // The project could still be switched: the row offers it again.
    expect((q('mcp-access-button') as HTMLButtonElement).disabled).toBe(false);

    // A switch that works begins by clearing the last refusal.
    client.toggleCaseMcp.mockResolvedValue(undefined);
    stored = [project('saas', true)];
    await act(async () => (q('mcp-access-button') as HTMLButtonElement).click());
    await settle();
    expect(q('mcp-error')).toBeNull();
    expect(q('mcp-access-button')?.textContent).toBe('✓ Enabled');

    client.toggleCaseMcp.mockRejectedValue(new CoreError('数据库正忙', 'db.busy', {}));
    await act(async () => (q('mcp-access-button') as HTMLButtonElement).click());
    await settle();
    expect(q('mcp-error')).not.toBeNull();
    await act(async () => root.render(<InEnglish opening={2} />));
    await settle();
    expect(q('mcp-error')).toBeNull();
  });
});
