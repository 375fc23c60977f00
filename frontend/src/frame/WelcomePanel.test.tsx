// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computeReadiness } from '../core/computeReadiness';
import { makeTr } from '../core/lang';
import type { PublicProfile, PublicSettings } from '../core/settingsTypes';
import { computeStatus } from '../views/projects/computeStatus';
import { defaultSecurityLevel } from '../views/projects/projectList';
import { installFakeCore, settle } from '../test/fakeCore';
import { WelcomePanel } from './WelcomePanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function plan(id: string, name: string, mode: string, scope: string, over: Partial<PublicProfile> = {}): PublicProfile {
  return {
    id,
    name,
    mode,
    provider: mode === 'saas' ? 'saas' : 'custom',
    base_url: '',
    has_api_key: false,
    api_key_masked: '',
    vlm_model: `${id}-vision`,
    llm_model: '',
    requires_api_key: false,
    network_scope: scope,
    ...over,
  };
}

const local = plan('prof_local', 'Loopback Model', 'local', 'loopback');
const lan = plan('prof_lan', 'Lab Node', 'on_premise', 'private');
const managed = plan('prof_vantrel_saas', 'Managed Compute', 'saas', 'public');

function settings(active: string): PublicSettings {
  return {
    profiles: [local, lan, managed],
    active_profile_id: active,
    compute_routing_mode: 'unified',
    llm_profile_id: '',
    auto_route_by_security: true,
    advanced_mode: true,
    vault_root: '/v',
  } as unknown as PublicSettings;
}

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('one plan named for one project', () => {
  const cases = [
    { active: 'prof_local', want: 'Loopback Model' },
    { active: 'prof_lan', want: 'Lab Node' },
    { active: 'prof_vantrel_saas', want: 'Managed Compute' },
  ];
  for (const c of cases) {
    it(`a project made while ${c.active} is active: welcome panel, compute chip and readiness agree`, () => {
      const s = settings(c.active);
      const project = { security_level: defaultSecurityLevel(s) };
      const readiness = computeReadiness(project, s, 'llm', 'en');
      expect(readiness.ready).toBe(true);
      expect(readiness.profile?.name).toBe(c.want);
      const chip = computeStatus(project, s, null, 'en', makeTr('en'));
      expect(chip.label).toContain(c.want);
      act(() => root.render(<WelcomePanel settings={s} activeCase={project} onOpenComputeSettings={() => {}} onOpenPalette={() => {}} />));
      expect(host.querySelector('[data-testid="compute-card"]')?.textContent).toContain(c.want);
      expect(host.querySelector('[data-testid="settings-summary"]')?.textContent).toContain(c.want);
    });
  }
});

describe('a plan of this machine or its network', () => {
  const withUrl = (p: PublicProfile, url: string) => ({ ...p, base_url: url });
  const cases = [
    { name: 'a local plan whose server answers is ready', plan: withUrl(local, 'http://127.0.0.1:11434/v1'), reachable: true, want: '算力已就绪', asked: 1 },
    { name: 'a local plan with nothing listening is not ready', plan: withUrl(local, 'http://127.0.0.1:11434/v1'), reachable: false, want: '算力方案未响应', asked: 1 },
    { name: 'a lab node that does not answer is not ready', plan: withUrl(lan, 'http://10.0.0.7:8000/v1'), reachable: false, want: '算力方案未响应', asked: 1 },
    { name: 'the managed service is not probed from here', plan: withUrl(managed, 'https://gateway.invalid/v1'), reachable: false, want: '算力已就绪', asked: 0 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const core = installFakeCore({
        discover_local_models: (args) => ({ endpoints: [{ label: '自定义地址', provider: 'custom', base_url: args.customBaseUrl, reachable: c.reachable, elapsed_ms: 1, models: [] }] }),
      });
      const s = { ...settings(c.plan.id), profiles: [c.plan] } as PublicSettings;
      await act(async () => root.render(<WelcomePanel settings={s} activeCase={null} onOpenComputeSettings={() => {}} onOpenPalette={() => {}} />));
      const card = () => host.querySelector('[data-testid="compute-card"]')?.textContent ?? '';
      await settle(() => expect(card()).toContain(c.want));
      expect(core.callsOf('discover_local_models')).toHaveLength(c.asked);
      if (c.asked) expect(core.callsOf('discover_local_models')[0]).toEqual({ customBaseUrl: c.plan.base_url, profileId: c.plan.id });
      if (!c.reachable && c.asked) expect(card()).toContain(`${c.plan.base_url} 没有响应`);
      vi.unstubAllGlobals();
    });
  }
});
