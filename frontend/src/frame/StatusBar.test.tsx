// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Lang } from '../core/lang';
import { LangContext, langContextValue } from '../hooks/useLang';
import { installFakeCore, quietActWarnings, settle } from '../test/fakeCore';
import { StatusBar } from './StatusBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  quietActWarnings();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const self = { pid: 10, mode: 'window', address: '', started_at: '2026-01-01T00:00:00Z', self: true };
const tab = { pid: 11, mode: 'serve', address: 'http://127.0.0.1:5555/', started_at: '2026-01-01T00:01:00Z', self: false };

function show(lang: Lang) {
  act(() =>
    root.render(
      <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
        <StatusBar activeCase={null} settings={null} updateInfo={null} onSelectView={() => {}} onOpenSettings={() => {}} onToggleAdvancedMode={() => {}} />
      </LangContext.Provider>,
    ),
  );
}

const notice = () => host.querySelector<HTMLElement>('[data-testid="status-other-cores"]');

describe('other cores on the vault', () => {
  it.each([
    ['zh', '另有 1 个窗口同时使用此数据目录', '进程 11：浏览器 http://127.0.0.1:5555/'],
    ['en', '1 other window uses this vault folder too', 'process 11: browser at http://127.0.0.1:5555/'],
    ['ja', 'ほかに 1 個のウィンドウがこのデータフォルダーを使用中', 'プロセス 11：ブラウザ http://127.0.0.1:5555/'],
  ] as const)('names the other core in %s', async (lang, words, line) => {
    installFakeCore({ list_vault_cores: () => [self, tab] });
    show(lang);
    await settle(() => expect(notice()?.textContent).toBe(words));
    expect(notice()?.title).toContain(line);
  });

  it.each([
    ['alone', { list_vault_cores: () => [self] }],
    ['with a core that cannot tell', {}],
  ] as const)('says nothing %s', async (_, handlers) => {
    const core = installFakeCore({ ...handlers });
    show('en');
    await settle(() => expect(core.callsOf('list_vault_cores').length).toBe(1));
    await act(async () => {});
    expect(notice()).toBeNull();
  });
});
