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
});
