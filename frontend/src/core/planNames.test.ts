import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { planName } from './planNames';

describe('plan names', () => {
  const cases = [
    { name: 'Vantrel 学术算力（内置 · 免 Key）', lang: 'en', want: 'Vantrel Academic Compute (built in · no key)' },
    { name: 'Vantrel 学术算力（内置 · 免 Key）', lang: 'ja', want: 'Vantrel 学術計算（内蔵 · キー不要）' },
    { name: 'Vantrel 学术算力（内置 · 免 Key）', lang: 'zh', want: 'Vantrel 学术算力（内置 · 免 Key）' },
    { name: '本机 Ollama（离线免 Key）', lang: 'en', want: 'Local Ollama (offline · no key)' },
    { name: '本机模型（ollama）', lang: 'en', want: 'Local model (ollama)' },
    { name: '默认方案（custom）', lang: 'ja', want: '既定のプロファイル（custom）' },
    { name: '我的实验室节点', lang: 'en', want: '我的实验室节点' },
    { name: '', lang: 'en', want: '' },
  ];
  for (const c of cases) it(`${c.name || '(blank)'} in ${c.lang}`, () => expect(planName({ name: c.name }, c.lang)).toBe(c.want));
});

describe('every name the core gives a built-in plan', () => {
  // The core's catalogue test checks the same list against the names it makes.
  const listed = JSON.parse(readFileSync(new URL('../../../tests/data/builtin_plan_names.json', import.meta.url), 'utf8')).names as string[];
  it('has an English and a Japanese name', () => {
    expect(listed.length).toBeGreaterThan(0);
    for (const name of listed) {
      expect(planName({ name }, 'en'), name).not.toBe(name);
      expect(planName({ name }, 'ja'), name).not.toBe(name);
    }
  });
});

describe('every name a provider preset of the settings dialog gives a plan', () => {
  it('is worded in English and Japanese until the user renames it', async () => {
    const { PLAN_TEMPLATES } = await import('../dialogs/settings/catalog');
    const han = /[\u4e00-\u9fff]/u;
    for (const t of PLAN_TEMPLATES) {
      expect(planName({ name: t.name }, 'en'), t.key).not.toMatch(han);
      if (han.test(t.name)) expect(planName({ name: t.name }, 'ja'), t.key).not.toBe(t.name);
    }
    expect(planName({ name: 'OpenAI 官方' }, 'en')).toBe('OpenAI official');
    expect(planName({ name: 'OpenAI 官方（我的）' }, 'en')).toBe('OpenAI 官方（我的）');
  });
});
