// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { computeReadiness } from '../core/computeReadiness';
import { makeTr } from '../core/lang';
import type { PublicProfile, PublicSettings } from '../core/settingsTypes';
import { computeStatus } from '../views/projects/computeStatus';
import { defaultSecurityLevel } from '../views/projects/projectList';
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
