import { describe, expect, it } from 'vitest';
import type { ComputeReadiness } from '../../core/computeReadiness';
import { makeTr } from '../../core/lang';
import type { PublicProfile, PublicSettings } from '../../core/settingsTypes';
import { computeStatus } from './computeStatus';

const local: PublicProfile = {
  id: 'prof_local',
  name: 'Lab Ollama',
  mode: 'local',
  provider: 'ollama',
  base_url: 'http://127.0.0.1:11434/v1',
  has_api_key: false,
  api_key_masked: '',
  vlm_model: 'qwen2.5vl:7b',
  llm_model: 'qwen2.5:7b',
  requires_api_key: false,
  network_scope: 'loopback',
};
const settings = { advanced_mode: true, profiles: [local], active_profile_id: 'prof_local', compute_routing_mode: 'unified' } as unknown as PublicSettings;
const ready: ComputeReadiness = { ready: true, profile: local, autoRouted: false, model: 'qwen2.5:7b', reason: null };

describe('the project bar\'s compute chip', () => {
  it.each([
    ['answers', true, ''],
    ['checking', true, ''],
    ['unchecked', true, ''],
    // A plan the user picked whose server did not answer the look: not shown as ready.
    ['silent', false, 'The model server of the profile "Lab Ollama" does not answer (http://127.0.0.1:11434/v1)'],
  ])('a plan whose server look is %s', (look, wantReady, reason) => {
    const status = computeStatus({ security_level: 'local_only' }, settings, null, 'en', makeTr('en'), { vlm: { ...ready, look }, llm: { ...ready, look } });
    expect(status.ready).toBe(wantReady);
    if (reason) expect(status.tooltip).toContain(reason);
  });
});
