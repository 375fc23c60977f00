// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PublicProfile, PublicSettings } from '../../core/settingsTypes';
import { SettingsDialog } from './SettingsDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const local: PublicProfile = {
  id: 'prof_local',
  name: 'Local Ollama',
  mode: 'local',
  provider: 'ollama',
  base_url: 'http://127.0.0.1:11434/v1',
  has_api_key: false,
  api_key_masked: '',
  vlm_model: 'qwen2.5vl:7b',
  llm_model: '',
  requires_api_key: false,
  network_scope: 'loopback',
};

function settings(): PublicSettings {
  return {
    profiles: [local],
    active_profile_id: 'prof_local',
    compute_routing_mode: 'unified',
    llm_profile_id: '',
    advanced_mode: false,
    cn_compliance_lock: false,
    auto_route_by_security: true,
    telemetry_enabled: true,
    workers: 5,
    dpi: 300,
    tile_grid: '2x3',
    thinking: 'low',
    db_path: '/v/db',
    asr_provider: '',
    asr_base_url: '',
    asr_model: '',
  } as unknown as PublicSettings;
}

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  // The dialog's own commands find no core here.
  vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: false, error: 'offline' }))));
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

function render(value: PublicSettings, onClose: () => void) {
  act(() => root.render(<SettingsDialog openModal settings={value} onClose={onClose} onSaved={() => {}} />));
}

const lock = () => document.querySelector<HTMLInputElement>('[data-testid="opt-compliance-lock"] input, input[data-testid="opt-compliance-lock"]')!;

function escape() {
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  });
}

describe('settings dialog', () => {
  it('a reload that brings the same settings back keeps the plan the user put in the editor', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: false, error: 'offline' }))));
    const cloud: PublicProfile = { ...local, id: 'prof_cloud', name: 'Cloud Plan', mode: 'byok', provider: 'custom', network_scope: 'public', base_url: 'https://m.example.com/v1' };
    const advanced = () => ({ ...settings(), advanced_mode: true, profiles: [local, cloud] }) as PublicSettings;
    render(advanced(), () => {});
    const title = () => document.querySelector('[data-testid="plan-editor-title"]')?.textContent ?? '';
    expect(title()).toContain('Local Ollama');
    const card = [...document.querySelectorAll('[data-testid="plan-card"]')].find((c) => c.textContent?.includes('Cloud Plan')) as HTMLElement;
    await act(async () => card.click());
    expect(title()).toContain('Cloud Plan');
    render(advanced(), () => {});
    expect(title()).toContain('Cloud Plan');
    vi.unstubAllGlobals();
  });

  it('closes at once without edits, and asks first with unsaved edits even when the settings reload behind it', () => {
    const onClose = vi.fn();
    render(settings(), onClose);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);

    render(settings(), onClose);
    act(() => lock().click());
    expect(lock().checked).toBe(true);
    // A new settings object arrives (another window, a reload): the typed edit stays.
    render(settings(), onClose);
    expect(lock().checked).toBe(true);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[data-testid="settings-discard"]')?.textContent).toContain('放弃未保存的修改？');
    act(() => (document.querySelector('[data-testid="settings-discard-confirm"]') as HTMLButtonElement).click());
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('a reload behind an open delete question keeps the question while its plan exists', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: false, error: 'offline' }))));
    const cloud: PublicProfile = { ...local, id: 'prof_cloud', name: 'Cloud Plan', mode: 'byok', provider: 'custom', network_scope: 'public', base_url: 'https://m.example.com/v1' };
    const withPlans = (profiles: PublicProfile[], active: string) =>
      ({ ...settings(), advanced_mode: true, profiles, active_profile_id: active }) as PublicSettings;
    const onClose = vi.fn();
    render(withPlans([local, cloud], 'prof_local'), onClose);
    const card = [...document.querySelectorAll('[data-testid="plan-card"]')].find((c) => c.textContent?.includes('Cloud Plan')) as HTMLElement;
    await act(async () => (card.querySelector('[data-testid="plan-delete"]') as HTMLElement).click());
    const question = () => document.querySelector('[data-testid="plan-delete-confirm"]');
    expect(question()).not.toBeNull();
    // Settings changed elsewhere (another plan picked): the question stays open.
    render(withPlans([{ ...local, name: 'Local Ollama 2' }, cloud], 'prof_local'), onClose);
    expect(question()).not.toBeNull();
    // The plan it asks about is gone: the question goes, the dialog stays.
    render(withPlans([local], 'prof_local'), onClose);
    expect(question()).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  const cloud: PublicProfile = { ...local, id: 'prof_cloud', name: 'Cloud Plan', mode: 'byok', provider: 'custom', network_scope: 'public', base_url: 'https://m.example.com/v1' };
  const title = () => document.querySelector('[data-testid="plan-editor-title"]')?.textContent ?? '';
  const cardOf = (name: string) => [...document.querySelectorAll('[data-testid="plan-card"]')].find((c) => c.textContent?.includes(name)) as HTMLElement;
  function typeInto(testId: string, value: string) {
    const input = document.querySelector<HTMLInputElement>(`[data-testid="${testId}"]`)!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    act(() => {
      setter.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }

  it('a card picked while the editor holds a typed model and key asks first: keep leaves the edits, discard switches', async () => {
    render({ ...settings(), advanced_mode: true, profiles: [local, cloud] } as PublicSettings, () => {});
    typeInto('editor-vlm', 'my-vision-model');
    typeInto('editor-key', 'sk-typed-key');
    await act(async () => cardOf('Cloud Plan').click());
    const ask = () => document.querySelector('[data-testid="settings-switch-plan"]');
    expect(ask()?.textContent).toContain('放弃方案编辑器里的修改？');
    // Keep editing: the editor still holds the plan and what was typed.
    act(() => (document.querySelector('[data-testid="settings-switch-plan-cancel"]') as HTMLButtonElement).click());
    expect(ask()).toBeNull();
    expect(title()).toContain('Local Ollama');
    expect(document.querySelector<HTMLInputElement>('[data-testid="editor-vlm"]')!.value).toBe('my-vision-model');
    // Discard: the picked plan is in the editor.
    await act(async () => cardOf('Cloud Plan').click());
    await act(async () => (document.querySelector('[data-testid="settings-switch-plan-confirm"]') as HTMLButtonElement).click());
    expect(title()).toContain('Cloud Plan');
    // Without edits a pick switches at once.
    await act(async () => cardOf('Local Ollama').click());
    expect(ask()).toBeNull();
    expect(title()).toContain('Local Ollama');
  });

  it('opened on a project\'s compute, the editor shows the plan just picked, not the project\'s again', async () => {
    const project = { id: 'case_1', security_level: 'local_only' };
    const start = { ...settings(), advanced_mode: true, profiles: [local, cloud] } as PublicSettings;
    // The core answers the pick with the settings where the picked plan is the default.
    const picked = { ...start, active_profile_id: 'prof_cloud' } as PublicSettings;
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: true, value: picked }))));
    let current = start;
    const draw = () => act(() => root.render(<SettingsDialog openModal settings={current} activeCase={project} focusCaseCompute onClose={() => {}} onSaved={(next) => { current = next; draw(); }} />));
    draw();
    expect(title()).toContain('Local Ollama');
    await act(async () => cardOf('Cloud Plan').click());
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(current.active_profile_id).toBe('prof_cloud');
    expect(title()).toContain('Cloud Plan');
  });

  it('in the basic view a provider that has a plan already loads that plan, and a save edits it', async () => {
    const openai: PublicProfile = { ...local, id: 'prof_openai', name: 'OpenAI 官方', mode: 'byok', provider: 'openai', network_scope: 'public', base_url: 'https://api.openai.com/v1', has_api_key: true, api_key_masked: 'sk-1••••abcd', requires_api_key: true };
    const sent: unknown[] = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string, init?: RequestInit) => {
      if (String(url).endsWith('/upsert_model_profile')) sent.push(JSON.parse(String(init?.body)).payload);
      return new Response(JSON.stringify({ ok: true, value: { ...settings(), profiles: [cloud, openai], active_profile_id: 'prof_openai' } }));
    }));
    render({ ...settings(), profiles: [cloud, openai], active_profile_id: 'prof_cloud' } as PublicSettings, () => {});
    const provider = document.querySelector<HTMLSelectElement>('[data-testid="essential-provider"]')!;
    act(() => {
      provider.value = 'openai';
      provider.dispatchEvent(new Event('change', { bubbles: true }));
    });
    typeInto('essential-key', 'sk-new-key-0000');
    await act(async () => (document.querySelector('[data-testid="settings-save"]') as HTMLButtonElement).click());
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(sent).toHaveLength(1);
    expect((sent[0] as { id: string }).id).toBe('prof_openai');
  });
});
