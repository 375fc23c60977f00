import { describe, expect, it } from 'vitest';
import { apiBaseUrlFor, barWidth, formatPackageSize, gatewayFieldFrom, looksLikeEmail, onboardingDecision } from './makerLogic';

describe('account dialog rules', () => {
  it('sends a manual gateway and null for auto or blank', () => {
    expect(apiBaseUrlFor('  AUTO ')).toBeNull();
    expect(apiBaseUrlFor('')).toBeNull();
    expect(apiBaseUrlFor(' https://gw.example ')).toBe('https://gw.example');
  });
  it('fills the gateway field from a manual status only', () => {
    expect(gatewayFieldFrom({ gateway_mode: 'manual', api_base_url: 'https://x' })).toBe('https://x');
    expect(gatewayFieldFrom({ gateway_mode: 'manual', api_base_url: '' })).toBe('auto');
    expect(gatewayFieldFrom({ gateway_mode: 'auto', api_base_url: 'https://x' })).toBe('auto');
    expect(gatewayFieldFrom(null)).toBe('auto');
  });
  it('checks e-mail addresses only for an at sign', () => {
    expect(looksLikeEmail(' a@b ')).toBe(true);
    expect(looksLikeEmail('ab')).toBe(false);
    expect(looksLikeEmail('  ')).toBe(false);
  });
});

describe('onboarding', () => {
  it('decides once from the flag, the sign-in and the projects', () => {
    expect(onboardingDecision(true, false, 0)).toBe('nothing');
    expect(onboardingDecision(false, true, 1)).toBe('mark_completed');
    expect(onboardingDecision(false, true, 0)).toBe('open');
    expect(onboardingDecision(false, false, 3)).toBe('open');
  });
});

describe('update dialog', () => {
  it('shows sizes in MB or KB', () => {
    expect(formatPackageSize(500_000)).toBe('488 KB');
    expect(formatPackageSize(10_485_760)).toBe('10.0 MB');
    expect(formatPackageSize(0)).toBe('');
  });
  it('keeps the bar within its bounds', () => {
    expect(barWidth(0.5, 2)).toBe(2);
    expect(barWidth(120, 2)).toBe(100);
    expect(barWidth(null, 4)).toBe(4);
  });
});

describe('core texts', () => {
  it('are shown in the interface language, unknown ones as they came', async () => {
    const { coreText } = await import('./coreTexts');
    expect(coreText('网关地址必须使用 https://（仅本机回环地址可用 http://）', 'en')).toContain('https://');
    expect(coreText('网关地址必须使用 https://（仅本机回环地址可用 http://）', 'zh')).toBe('网关地址必须使用 https://（仅本机回环地址可用 http://）');
    expect(coreText('更新清单版本 v0.1.1 不高于当前版本 v0.1.2，已拒绝降级安装', 'ja')).toContain('v0.1.1');
    expect(coreText('请求过于频繁', 'en')).toBe('请求过于频繁');
  });

  it('put a transport error on a detail line after the system words in English and Japanese', async () => {
    const { coreText } = await import('./coreTexts');
    const cases = [
      { text: '连接更新网关失败 (https://gw.example): Couldn\'t connect to server', lang: 'en', want: "Cannot reach the update gateway (https://gw.example).\nDetails: Couldn't connect to server" },
      { text: '连接更新网关失败 (https://gw.example): Couldn\'t connect to server', lang: 'ja', want: "アップデートゲートウェイに接続できません（https://gw.example）。\n詳細：Couldn't connect to server" },
      { text: '更新网关响应异常 (https://gw.example): HTTP 502 Bad Gateway', lang: 'en', want: 'The update gateway (https://gw.example) answered with an error.\nDetails: HTTP 502 Bad Gateway' },
      { text: '无法连接授权服务器（https://gw.example）：Timeout was reached', lang: 'en', want: 'Cannot reach the sign-in server (https://gw.example).\nDetails: Timeout was reached' },
      { text: '连接更新网关失败 (https://gw.example): Couldn\'t connect to server', lang: 'zh', want: "连接更新网关失败 (https://gw.example): Couldn't connect to server" },
    ] as const;
    for (const c of cases) expect(coreText(c.text, c.lang)).toBe(c.want);
  });
});
