import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { CoreError, failureMessage, sameFailure } from './coreError';
import { computeReadiness, needsEndpointCheck, scopeAllowsLevel, withEndpointCheck } from './computeReadiness';
import type { PublicProfile, PublicSettings } from './settingsTypes';

function plan(id: string, over: Partial<PublicProfile> = {}): PublicProfile {
  return {
    id,
    name: `Plan ${id}`,
    mode: 'byok',
    provider: 'custom',
    base_url: 'https://api.example.com/v1',
    has_api_key: true,
    api_key_masked: 'sk-a••••wxyz',
    vlm_model: `vlm-${id}`,
    llm_model: `llm-${id}`,
    requires_api_key: true,
    network_scope: 'public',
    ...over,
  };
}

const cloud = plan('cloud');
const cloudNoKey = plan('cloud_nokey', { has_api_key: false, api_key_masked: '' });
const ollama = plan('ollama', { mode: 'local', network_scope: 'loopback', requires_api_key: false, has_api_key: false, llm_model: '' });
const loopOther = plan('loop_other', { mode: 'on_premise', network_scope: 'loopback', requires_api_key: false });
const lab = plan('lab', { mode: 'on_premise', network_scope: 'private', requires_api_key: false });
const labNoKey = plan('lab_nokey', { mode: 'on_premise', network_scope: 'private', has_api_key: false });
const managed = plan('prof_vantrel_saas', { mode: 'saas', provider: 'saas', requires_api_key: false, has_api_key: false, vlm_model: 'pm-vision-pro', llm_model: 'pm-academic-pro' });
const broken = plan('broken', { network_scope: 'invalid', requires_api_key: false });

function settings(profiles: PublicProfile[], over: Partial<PublicSettings> = {}): PublicSettings {
  return {
    edition: 'vantrel', bundle_id: 'b', mcp_server_name: 'm', ui_lang: 'zh', chat_send_key: 'enter',
    compute_routing_mode: 'unified', llm_profile_id: '', vault_root: '/v', db_path: '/v/db', python_path: '',
    provider: 'custom', model: 'legacy-vl', llm_model: '', base_url: '', has_api_key: false, api_key_masked: '',
    dpi: 300, local_ocr: 'auto', tile_grid: '2x3', tile_overlap: 0.06, thinking: 'disabled', workers: 5, max_tokens: 8192,
    active_profile_id: profiles[0]?.id ?? '', auto_route_by_security: true, cn_compliance_lock: false,
    telemetry_enabled: true, advanced_mode: false, onboarding_completed: false, profiles,
    asr_provider: 'auto', asr_base_url: '', asr_model: '', has_asr_api_key: false, asr_api_key_masked: '',
    lawyer_profile: { law_firm_cn: '', law_firm_en: '', law_firm_address: '', law_firm_phone: '', lawyer_name: '', lawyer_title: '', lawyer_license_no: '', lawyer_phone: '' },
    ...over,
  };
}

const localOnly = { security_level: 'local_only' };
const onPremise = { security_level: 'on_premise' };
const saas = { security_level: 'saas' };

describe('computeReadiness', () => {
  it('answers R1 without settings or plans, with the legacy model', () => {
    expect(computeReadiness(null, null)).toEqual({
      ready: false, profile: null, autoRouted: false, model: '',
      reason: '尚未配置算力方案，请点击左下角「设置」配置本地或云端模型。',
    });
    const r = computeReadiness(null, settings([]), 'vlm', 'en');
    expect(r.model).toBe('legacy-vl');
    expect(r.reason).toBe('No compute profile configured. Open Settings to configure a local or cloud model.');
    expect(computeReadiness(null, settings([]), 'llm', 'ja').reason).toBe(
      '計算エンジンが未設定です。左下の「設定」からローカルまたはクラウドモデルを設定してください。',
    );
  });

  // Levels × configured plan × auto-routing: which plan serves, or which reason.
  const table: Array<{
    title: string;
    level: string | null;
    plans: PublicProfile[];
    active?: string;
    auto?: boolean;
    want: { ready: boolean; id: string | null; autoRouted: boolean; reason?: string; kind?: string; fields?: Record<string, string> };
  }> = [
    { title: 'no project counts as byok', level: null, plans: [cloud, ollama], want: { ready: true, id: 'cloud', autoRouted: false } },
    { title: 'byok refuses an invalid URL and re-routes', level: 'byok', plans: [broken, cloudNoKey, cloud], want: { ready: true, id: 'cloud', autoRouted: true } },
    { title: 'local_only re-routes a cloud plan to the first local-mode loopback plan', level: 'local_only', plans: [cloud, loopOther, ollama], want: { ready: true, id: 'ollama', autoRouted: true } },
    { title: 'local_only takes any loopback plan when none is local-mode', level: 'local_only', plans: [cloud, lab, loopOther], want: { ready: true, id: 'loop_other', autoRouted: true } },
    { title: 'local_only refuses a private plan', level: 'local_only', plans: [lab], auto: false, want: { ready: false, id: 'lab', autoRouted: false, kind: 'endpoint.level_blocked', fields: { level: 'local_only', name: 'Plan lab', url: 'https://api.example.com/v1' }, reason: '当前课题保密级别为「本地绝密」，禁止连接当前激活方案「Plan lab」（https://api.example.com/v1）。请手动切换为本地/内网算力方案，或开启「按课题保密级别自动路由」。' } },
    { title: 'local_only with auto-routing off gives R3 on the configured plan', level: 'local_only', plans: [cloud, ollama], auto: false, want: { ready: false, id: 'cloud', autoRouted: false, kind: 'endpoint.level_blocked', fields: { level: 'local_only', name: 'Plan cloud', url: 'https://api.example.com/v1' } } },
    { title: 'local_only without a usable loopback plan gives R2', level: 'local_only', plans: [cloud, lab, plan('loop_nokey', { mode: 'local', network_scope: 'loopback', has_api_key: false })], want: { ready: false, id: null, autoRouted: false, kind: 'endpoint.no_route', fields: { level: 'local_only', name: 'Plan cloud' }, reason: '当前课题保密级别为「本地绝密」，禁止连接公网端点「Plan cloud」；且未找到可用的本地/内网算力方案。请在「设置 → 算力配置」添加本机 Ollama / LM Studio 或实验室/校园内网端点。' } },
    { title: 'on_premise accepts a private plan', level: 'on_premise', plans: [lab, ollama], want: { ready: true, id: 'lab', autoRouted: false } },
    { title: 'on_premise accepts a loopback plan', level: 'on_premise', plans: [ollama, lab], want: { ready: true, id: 'ollama', autoRouted: false } },
    { title: 'on_premise re-routes past a keyless lab plan to an on_premise-mode one', level: 'on_premise', plans: [cloud, ollama, labNoKey, lab], want: { ready: true, id: 'lab', autoRouted: true } },
    { title: 'on_premise refuses an invalid plan', level: 'on_premise', plans: [broken], auto: false, want: { ready: false, id: 'broken', autoRouted: false } },
    { title: 'saas moves an own-key plan to the managed plan', level: 'saas', plans: [cloud, managed], want: { ready: true, id: 'prof_vantrel_saas', autoRouted: true } },
    { title: 'saas keeps the own-key plan without scope test when no managed plan exists', level: 'saas', plans: [broken], auto: false, want: { ready: true, id: 'broken', autoRouted: false } },
    { title: 'saas judges the own-key plan on its key', level: 'saas', plans: [cloudNoKey], want: { ready: false, id: 'cloud_nokey', autoRouted: false, kind: 'endpoint.missing_key', fields: { name: 'Plan cloud_nokey' }, reason: '算力方案「Plan cloud_nokey」尚未填写 API Key，请先在「设置 → 算力配置」补充 Key 或切换为免 Key 本地模型。' } },
    { title: 'saas recognises the sister edition managed id', level: 'saas', plans: [cloud, plan('prof_pellmoor_saas')], want: { ready: true, id: 'prof_pellmoor_saas', autoRouted: true } },
    { title: 'local_only never routes to a managed plan that looks local', level: 'local_only', plans: [cloud, { ...managed, network_scope: 'loopback' }, ollama], want: { ready: true, id: 'ollama', autoRouted: true } },
    { title: 'an unknown level admits any valid scope', level: 'secret', plans: [cloud], auto: false, want: { ready: true, id: 'cloud', autoRouted: false } },
  ];

  for (const c of table) {
    it(c.title, () => {
      const s = settings(c.plans, { active_profile_id: c.active ?? c.plans[0].id, auto_route_by_security: c.auto ?? true });
      const r = computeReadiness(c.level === null ? null : { security_level: c.level }, s);
      expect(r.ready).toBe(c.want.ready);
      expect(r.profile?.id ?? null).toBe(c.want.id);
      expect(r.autoRouted).toBe(c.want.autoRouted);
      if (c.want.ready) {
        expect(r.reason).toBeNull();
        expect(r.model).not.toBe('');
      } else {
        expect(r.model).toBe('');
        if (c.want.reason) expect(r.reason).toBe(c.want.reason);
        if (c.want.kind) {
          expect(r.failure?.kind).toBe(c.want.kind);
          expect(r.failure?.fields).toEqual(c.want.fields);
        }
      }
    });
  }

  it('reports the managed plan models per purpose', () => {
    const s = settings([cloud, managed]);
    expect(computeReadiness(saas, s, 'llm').model).toBe('pm-academic-pro');
    expect(computeReadiness(saas, s, 'vlm').model).toBe('pm-vision-pro');
  });

  it('uses the trimmed vision model for text when the text model is blank', () => {
    const p = plan('p', { llm_model: '   ', vlm_model: '  qwen-vl  ' });
    expect(computeReadiness(null, settings([p]), 'llm').model).toBe('qwen-vl');
    expect(computeReadiness(null, settings([p]), 'vlm').model).toBe('qwen-vl');
    const q2 = plan('q', { llm_model: ' text ', vlm_model: 'vis' });
    expect(computeReadiness(null, settings([q2]), 'llm').model).toBe('text');
    expect(computeReadiness(null, settings([q2]), 'vlm').model).toBe('vis');
  });

  it('gives R5 when the plan names no model', () => {
    const p = plan('p', { llm_model: ' ', vlm_model: ' ' });
    const r = computeReadiness(null, settings([p]), 'llm', 'en');
    expect(r).toMatchObject({ ready: false, profile: p, autoRouted: false, model: '', reason: 'The compute profile "Plan p" has no model name yet' });
    expect(r.failure?.kind).toBe('endpoint.no_model');
    expect(r.failure?.fields).toEqual({ name: 'Plan p' });
    expect(computeReadiness(null, settings([p]), 'vlm', 'ja').reason).toBe('プロファイル「Plan p」にはまだモデル名が入力されていません');
    expect(computeReadiness(null, settings([p]), 'vlm', 'zh').reason).toBe('算力方案「Plan p」尚未填写模型名称。');
  });

  it('tests the key before the model', () => {
    const p = plan('p', { has_api_key: false, llm_model: '', vlm_model: '' });
    expect(computeReadiness(null, settings([p])).failure?.kind).toBe('endpoint.missing_key');
  });

  it('follows split routing for text calls only, with fallbacks', () => {
    const s = settings([cloud, ollama, lab], { compute_routing_mode: 'split', active_profile_id: 'ollama', llm_profile_id: 'lab' });
    expect(computeReadiness(null, s, 'llm').profile?.id).toBe('lab');
    expect(computeReadiness(null, s, 'vlm').profile?.id).toBe('ollama');
    expect(computeReadiness(null, { ...s, llm_profile_id: 'deleted' }, 'llm').profile?.id).toBe('ollama');
    expect(computeReadiness(null, { ...s, llm_profile_id: '  ' }, 'llm').profile?.id).toBe('ollama');
    expect(computeReadiness(null, { ...s, llm_profile_id: 'deleted', active_profile_id: 'gone' }, 'llm').profile?.id).toBe('cloud');
    expect(computeReadiness(null, { ...s, compute_routing_mode: 'unified' }, 'llm').profile?.id).toBe('ollama');
  });

  it('writes every reason in the three languages, in the words of the refusal the core would give', () => {
    const blocked = settings([plan('cloud', { base_url: ' https://user:pw@api.example.com/v1?key=sk-1 ' })], { auto_route_by_security: false });
    const r3 = computeReadiness(onPremise, blocked, 'llm', 'en');
    expect(r3.reason).toBe(
      'This project\'s level is "Campus / Lab LAN", so the active profile "Plan cloud" (https://api.example.com/v1) may not be used. Switch to a local or LAN profile, or turn on "Auto-route local compute by project security level" in Settings',
    );
    // The refusal beside the reason keeps the level's code for its details line, never a key.
    expect(r3.failure?.fields).toEqual({ level: 'on_premise', name: 'Plan cloud', url: 'https://api.example.com/v1' });
    expect(failureMessage(r3.failure, 'en').split('\n')).toEqual([r3.reason, 'Details: level on_premise']);
    expect(computeReadiness(onPremise, blocked, 'llm', 'ja').reason).toBe(
      'この課題の機密レベルは「研究室内ノード」のため、有効なプロファイル「Plan cloud」（https://api.example.com/v1）は使えません。ローカル／LAN のプロファイルに切り替えるか、設定で「課題の機密レベルに応じローカルAIへ自動ルーティング」をオンにしてください',
    );
    const noRoute = settings([cloud]);
    expect(computeReadiness(localOnly, noRoute, 'llm', 'en').reason).toBe(
      'This project\'s level is "Local Only", so the public endpoint "Plan cloud" may not be used, and no local or LAN profile was found. Add a local Ollama / LM Studio server or a lab or campus endpoint in Settings → Compute & Local Library',
    );
    expect(computeReadiness(localOnly, noRoute, 'llm', 'ja').reason).toBe(
      'この課題の機密レベルは「完全ローカル」のため、公開エンドポイント「Plan cloud」は使えません。使えるローカル／LAN のプロファイルもありません。設定 → AIエンジン・ライブラリで、ローカルの Ollama / LM Studio または研究室・キャンパス内のエンドポイントを追加してください',
    );
    // In Chinese the whole refusal is the core's own text.
    const zh = computeReadiness(localOnly, noRoute, 'llm', 'zh');
    expect(failureMessage(zh.failure, 'zh')).toBe(
      '当前课题保密级别为「本地绝密」，禁止连接公网端点「Plan cloud」；且未找到可用的本地/内网算力方案。请在「设置 → 算力配置」添加本机 Ollama / LM Studio 或实验室/校园内网端点。\n详情：保密级别 local_only',
    );
    const noKey = settings([cloudNoKey]);
    expect(computeReadiness(null, noKey, 'llm', 'en').reason).toBe(
      'The compute profile "Plan cloud_nokey" has no API key yet. Add the key in Settings → Compute & Local Library, or switch to a local model that needs none',
    );
    expect(computeReadiness(null, noKey, 'llm', 'ja').reason).toBe(
      'プロファイル「Plan cloud_nokey」には API キーがまだありません。設定 → AIエンジン・ライブラリでキーを追加するか、キー不要のローカルモデルに切り替えてください',
    );
    expect(computeReadiness(null, noKey, 'llm', 'fr').reason).toBe(computeReadiness(null, noKey).reason);
    // A built-in plan is named in the user's language, before a call as after it.
    const builtIn = settings([plan('cloud', { name: 'DeepSeek 官方（BYOK）' })]);
    expect(computeReadiness(localOnly, builtIn, 'llm', 'en').reason).toContain('"DeepSeek official (BYOK)"');
    expect(computeReadiness(localOnly, builtIn, 'llm', 'zh').reason).toContain('「DeepSeek 官方（BYOK）」');
  });

  it('foresees the same refusal as the core\'s, so a view can tell the two say one thing', () => {
    const r = computeReadiness(onPremise, settings([cloud]), 'llm', 'en');
    const core = new CoreError('当前课题保密级别为…', 'endpoint.no_route', { level: 'on_premise', name: 'Plan cloud' });
    expect(sameFailure(r.failure, core)).toBe(true);
    expect(sameFailure(r.failure, new CoreError('x', 'endpoint.no_route', { level: 'local_only', name: 'Plan cloud' }))).toBe(false);
    expect(sameFailure(r.failure, new CoreError('x', 'endpoint.level_blocked', { level: 'on_premise', name: 'Plan cloud' }))).toBe(false);
    expect(sameFailure(r.failure, '当前课题保密级别为…')).toBe(false);
    expect(computeReadiness(null, settings([])).failure ?? null).toBeNull();
  });

  it('never re-routes to a plan without its key', () => {
    const r = computeReadiness(localOnly, settings([cloud, plan('l', { mode: 'local', network_scope: 'loopback', has_api_key: false })]));
    expect(r.ready).toBe(false);
    expect(r.profile).toBeNull();
  });

  it('a ready answer never leaves the level', () => {
    const all = [cloud, cloudNoKey, ollama, loopOther, lab, labNoKey, managed, broken, { ...managed, id: 'm2', network_scope: 'loopback' }];
    for (const level of ['local_only', 'on_premise']) {
      for (const active of all) {
        for (const auto of [true, false]) {
          for (const purpose of ['llm', 'vlm']) {
            const r = computeReadiness({ security_level: level }, settings(all, { active_profile_id: active.id, auto_route_by_security: auto }), purpose);
            if (!r.ready) continue;
            const allowed = level === 'local_only' ? ['loopback'] : ['loopback', 'private'];
            expect(allowed).toContain(r.profile?.network_scope);
            expect(r.profile?.mode).not.toBe('saas');
          }
        }
      }
    }
  });
});

describe('scopeAllowsLevel', () => {
  interface Rule { scopes: string[]; managed: boolean }
  const table = JSON.parse(readFileSync(new URL('../../../tests/data/security_levels.json', import.meta.url), 'utf8')) as {
    scopes: string[];
    levels: Record<string, Rule>;
    other_levels: string[];
    other_level: { interface: Rule };
  };
  const rows: [string, Rule][] = [
    ...Object.entries(table.levels),
    ...table.other_levels.map((l): [string, Rule] => [l, table.other_level.interface]),
  ];

  it.each(rows)('level %j admits the scopes and plans of the shared table', (level, rule) => {
    for (const scope of table.scopes) {
      expect(scopeAllowsLevel(plan('p', { network_scope: scope }), level), scope).toBe(rule.scopes.includes(scope));
      expect(scopeAllowsLevel({ ...managed, network_scope: scope }, level), `managed ${scope}`).toBe(rule.managed && rule.scopes.includes(scope));
    }
  });
});

// With auto-routing a plan the user did not pick is taken; on this computer or network it counts
// as ready only once its server answered with the model.
describe('the routed plan\'s server', () => {
  const routed = computeReadiness(localOnly, settings([cloud, ollama]), 'llm', 'en');
  const down = { reachable: false, models: [] };

  it('is looked at only for a routed plan on this computer or network', () => {
    expect(routed.ready && routed.autoRouted && routed.profile?.id === 'ollama').toBe(true);
    expect(needsEndpointCheck(routed)).toBe(true);
    expect(needsEndpointCheck(computeReadiness(localOnly, settings([ollama]), 'llm'))).toBe(false); // picked by the user
    expect(needsEndpointCheck(computeReadiness(null, settings([cloud]), 'llm'))).toBe(false);
    expect(needsEndpointCheck(computeReadiness(localOnly, settings([cloud]), 'llm'))).toBe(false); // not ready anyway
  });

  it.each([
    ['before any look', null, true, null],
    ['a server that answers with the model', { reachable: true, models: ['other', 'vlm-ollama'] }, true, null],
    ['a server that lists no models', { reachable: true, models: [] }, true, null],
    ['a server with the model under its latest tag', { reachable: true, models: ['vlm-ollama:latest'] }, true, null],
    ['no server', down, false, 'The local profile "Plan ollama" chosen by auto-routing does not answer (https://api.example.com/v1). Start its model server, or choose another profile in Settings.'],
    ['a server without the model', { reachable: true, models: ['other'] }, false, 'The local profile "Plan ollama" chosen by auto-routing is running but has no model "vlm-ollama". Download it first, or enter a model it has in Settings.'],
  ])('%s', (_name, check, ready, reason) => {
    const r = withEndpointCheck(routed, check, 'en');
    expect(r.ready).toBe(ready);
    expect(r.reason).toBe(reason);
    if (!ready) expect(r.profile?.id).toBe('ollama');
  });

  it('says so in each language', () => {
    const zh = withEndpointCheck(computeReadiness(localOnly, settings([cloud, ollama]), 'llm', 'zh'), down, 'zh');
    expect(zh.reason).toBe('自动路由选中的本机方案「Plan ollama」没有响应（https://api.example.com/v1）：请先启动该模型服务，或在「设置 → 算力配置」选择其他方案。');
    const ja = withEndpointCheck(computeReadiness(localOnly, settings([cloud, ollama]), 'llm', 'ja'), down, 'ja');
    expect(ja.reason).toContain('自動ルーティングで選ばれたローカルプロファイル「Plan ollama」が応答しません');
  });

  it('leaves a plan the user picked to the core', () => {
    const picked = computeReadiness(localOnly, settings([ollama]), 'llm');
    expect(withEndpointCheck(picked, down)).toBe(picked);
  });
});
