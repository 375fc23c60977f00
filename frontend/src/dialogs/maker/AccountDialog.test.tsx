// @vitest-environment happy-dom
// The account dialog's sign-in refusals, as the user reads them in each language: the refusal's
// own words, the service's message only on a detail line, never an empty error.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreError } from '../../core/coreError';
import type { Lang } from '../../core/lang';
import { LangContext, langContextValue } from '../../hooks/useLang';
import { installFakeCore, settle } from '../../test/fakeCore';
import { AccountDialog } from './AccountDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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
  vi.unstubAllGlobals();
});

async function refusedSendShows(lang: Lang, refusal: unknown): Promise<string> {
  installFakeCore({
    get_auth_status: () => ({ logged_in: false }),
    auth_send_otp: () => {
      throw refusal;
    },
  });
  await act(async () =>
    root.render(
      <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
        <AccountDialog openModal authStatus={null} settings={null} onSettingsSaved={() => {}} onClose={() => {}} onStatusChanged={() => {}} />
      </LangContext.Provider>,
    ),
  );
  const input = document.querySelector<HTMLInputElement>('[data-testid="account-email-input"]')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'ada@uni.edu');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => document.querySelector<HTMLButtonElement>('[data-testid="account-send-code"]')!.click());
  await settle(() => expect(document.querySelector('[data-testid="banner-err"]')).not.toBeNull());
  return document.querySelector('[data-testid="banner-err"]')!.textContent ?? '';
}

describe('a refused code request in the account dialog', () => {
  it.each([
    ['zh', '发送验证码失败'],
    ['en', 'Could not send the code'],
    ['ja', '確認コードを送信できませんでした'],
  ] as const)('without a message from the service says the refusal\'s own words in %s', async (lang, want) => {
    expect(await refusedSendShows(lang, new CoreError('发送验证码失败', 'auth.send_code_failed'))).toBe(want);
  });

  it.each([
    ['zh', '请求过于频繁'],
    ['en', 'Too many requests; wait a moment and try again.'],
    ['ja', 'リクエストが多すぎます。しばらく待ってから再試行してください。'],
  ] as const)('a rate limit with a blank message in %s: its words and no empty detail line', async (lang, want) => {
    expect(await refusedSendShows(lang, new CoreError('请求过于频繁', 'auth.rate_limited', { detail: '' }))).toBe(want);
  });

  it('a rate limit with the service\'s message puts it on the detail line', async () => {
    const shown = await refusedSendShows('en', new CoreError('慢一点', 'auth.rate_limited', { detail: '慢一点' }));
    expect(shown).toBe('Too many requests; wait a moment and try again.\nDetails: 慢一点');
  });

  it.each(['zh', 'en', 'ja'] as const)('a refusal that says nothing is never an empty error in %s', async (lang) => {
    const shown = await refusedSendShows(lang, '  ');
    expect(shown.trim()).not.toBe('');
    if (lang === 'en') expect(shown).toBe('The request did not succeed, and the service gave no reason. Try again later.');
  });
});
