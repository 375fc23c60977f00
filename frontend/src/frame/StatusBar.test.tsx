// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Lang } from '../core/lang';
import { LangContext, langContextValue } from '../hooks/useLang';
import { SEARCH_INDEX_QUIET_MS } from '../hooks/useSearchIndexProgress';
import { installFakeCore, quietActWarnings, settle } from '../test/fakeCore';
import { rootPerTest } from '../test/pageRoot';
import { StatusBar } from './StatusBar';

const root = rootPerTest();
beforeEach(() => quietActWarnings());

function show(lang: Lang) {
  act(() =>
    root().render(
      <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
        <StatusBar activeCase={null} settings={null} updateInfo={null} onSelectView={() => {}} onOpenSettings={() => {}} onToggleAdvancedMode={() => {}} />
      </LangContext.Provider>,
    ),
  );
}

const self = { pid: 10, mode: 'window', address: '', started_at: '2026-01-01T00:00:00Z', self: true };
const tab = { pid: 11, mode: 'serve', address: 'http://127.0.0.1:5555/', started_at: '2026-01-01T00:01:00Z', self: false };

const notice = () => document.querySelector<HTMLElement>('[data-testid="status-other-cores"]');

type Listener = (envelope: unknown) => void;
let listeners: Map<string, Set<Listener>>;

async function subscribed() {
  await vi.waitFor(() => expect(listeners.get('search-index-progress')?.size ?? 0).toBe(1), { timeout: 5_000, interval: 10 });
}

async function report(stage: string, done: number, total: number, kind?: string) {
  await act(async () => {
    for (const handler of listeners.get('search-index-progress') ?? []) {
      handler({ event: 'search-index-progress', id: 1, payload: kind === undefined ? { stage, done, total } : { stage, done, total, kind } });
    }
  });
}

const line = () => document.querySelector<HTMLElement>('[data-testid="status-search-index"]');

describe('search index rebuild in the status bar', () => {
  // The desktop window's bridge, which delivers the core's events to their listeners.
  beforeEach(() => {
    listeners = new Map();
    vi.stubGlobal('__VANTREL__', {
      invoke: async (name: string) => (name === 'list_vault_cores' ? [] : null),
      listen: (event: string, handler: Listener) => {
        const set = listeners.get(event) ?? new Set<Listener>();
        set.add(handler);
        listeners.set(event, set);
        return () => set.delete(handler);
      },
    });
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['zh', '正在更新检索索引… 0 / 200,000', '正在更新检索索引… 12,000 / 200,000', '正在更新检索索引… 200,000 / 200,000'],
    ['en', 'Updating the search index… 0 of 200,000', 'Updating the search index… 12,000 of 200,000', 'Updating the search index… 200,000 of 200,000'],
    ['ja', '検索索引を更新中… 0 / 200,000', '検索索引を更新中… 12,000 / 200,000', '検索索引を更新中… 200,000 / 200,000'],
  ] as const)('follows a rebuild in %s and clears at its end', async (lang, start, middle, folded) => {
    show(lang);
    await subscribed();
    expect(line()).toBeNull();

    await report('fold', 0, 200_000);
    expect(line()?.textContent).toBe(start);
    await report('fold', 12_000, 200_000);
    expect(line()?.textContent).toBe(middle);
    // The text is folded; the other indexes are still being built.
    await report('fold', 200_000, 200_000);
    expect(line()?.textContent).toBe(folded);
    await report('trigram', 200_000, 200_000);
    expect(line()?.textContent).toBe(folded);
    await report('grams', 200_000, 200_000);
    expect(line()).toBeNull();
  });

  it('shows a fold of recently written blocks until its count is reached', async () => {
    show('en');
    await subscribed();
    await report('fold', 2_000, 5_000);
    expect(line()?.textContent).toBe('Updating the search index… 2,000 of 5,000');
    await report('fold', 5_000, 5_000);
    expect(line()).toBeNull();
  });

  it.each([
    ['done', undefined],
    ['failed', 'db.busy'],
    ['failed', ''],
  ] as const)('clears at once on the core\'s end "%s" (kind %j)', async (stage, kind) => {
    show('en');
    await subscribed();
    vi.useFakeTimers();
    await report('fold', 0, 200_000);
    await report('fold', 4_000, 200_000);
    expect(line()?.textContent).toBe('Updating the search index… 4,000 of 200,000');
    await report(stage, stage === 'done' ? 200_000 : 4_000, 200_000, kind);
    expect(line()).toBeNull();
    // No timer is left to fire, and a later run shows again.
    expect(vi.getTimerCount()).toBe(0);
    await report('fold', 0, 10_000);
    expect(line()?.textContent).toBe('Updating the search index… 0 of 10,000');
  });

  it.each([
    ['zh', '检索索引：等待其他任务写完资料库… 256 / 5,000', '正在更新检索索引… 512 / 5,000'],
    ['en', 'Search index: waiting for another task to finish writing… 256 of 5,000', 'Updating the search index… 512 of 5,000'],
    ['ja', '検索索引：別の処理の書き込み完了を待っています… 256 / 5,000', '検索索引を更新中… 512 / 5,000'],
  ] as const)('says in %s that the update waits for another writer, for as long as the core says so', async (lang, waiting, after) => {
    show(lang);
    await subscribed();
    vi.useFakeTimers();
    await report('fold', 0, 5_000);
    await report('fold', 256, 5_000);
    await report('waiting', 256, 5_000);
    expect(line()?.textContent).toBe(waiting);
    expect(line()?.getAttribute('role')).toBe('status');
    // The core says it again each minute while it waits: the line never turns into the one of an
    // unknown end.
    for (let minute = 0; minute < 15; minute += 1) {
      await act(async () => {
        vi.advanceTimersByTime(60_000);
      });
      await report('waiting', 256, 5_000);
    }
    expect(line()?.dataset.state).toBeUndefined();
    expect(line()?.textContent).toBe(waiting);
    await report('fold', 512, 5_000);
    expect(line()?.textContent).toBe(after);
    await report('done', 5_000, 5_000);
    expect(line()).toBeNull();
  });

  it('keeps a long build with few reports on the line', async () => {
    show('en');
    await subscribed();
    vi.useFakeTimers();
    await report('fold', 0, 200_000);
    await report('fold', 200_000, 200_000);
    // Building the trigram index of a large project takes minutes without a report.
    await act(async () => {
      vi.advanceTimersByTime(180_000);
    });
    expect(line()?.textContent).toBe('Updating the search index… 200,000 of 200,000');
    await report('trigram', 200_000, 200_000);
    await report('grams', 200_000, 200_000);
    await report('done', 200_000, 200_000);
    expect(line()).toBeNull();
  });

  const quiet = async (ms: number) => {
    await act(async () => {
      vi.advanceTimersByTime(ms);
    });
  };
  const dismiss = () => document.querySelector<HTMLButtonElement>('[data-testid="status-search-index-dismiss"]');

  it.each([
    ['zh', '检索索引：更新中途不再报告进度，无法得知是否已完成', '关闭提示'],
    ['en', 'Search index: the update stopped reporting, so whether it finished is not known', 'Dismiss'],
    ['ja', '検索索引：更新の進捗が途中で届かなくなり、完了したかどうか分かりません', '閉じる'],
  ] as const)('says in %s that the end is not known when the reports stop, until dismissed', async (lang, words, close) => {
    show(lang);
    await subscribed();
    vi.useFakeTimers();
    await report('fold', 0, 200_000);
    await report('fold', 4_000, 200_000);
    await quiet(SEARCH_INDEX_QUIET_MS - 1_000);
    expect(line()?.dataset.state).toBeUndefined();
    // A new report holds the line as long again.
    await report('fold', 6_000, 200_000);
    await quiet(SEARCH_INDEX_QUIET_MS - 1_000);
    expect(line()?.dataset.state).toBeUndefined();
    await quiet(1_000);
    expect(line()?.dataset.state).toBe('unknown');
    expect(line()?.textContent).toBe(words);
    expect(line()?.getAttribute('role')).toBe('status');
    expect(dismiss()?.getAttribute('aria-label')).toBe(close);
    // It stays: no timer takes it away.
    expect(vi.getTimerCount()).toBe(0);
    await quiet(10 * SEARCH_INDEX_QUIET_MS);
    expect(line()?.textContent).toBe(words);
    act(() => dismiss()!.click());
    expect(line()).toBeNull();
  });

  it.each([
    ['a new rebuild', 'fold', 0, 'Updating the search index… 0 of 10,000'],
    ['the end of the rebuild', 'done', 10_000, null],
  ] as const)('replaces the line of an unknown end with the next report: %s', async (_, stage, done, shown) => {
    show('en');
    await subscribed();
    vi.useFakeTimers();
    await report('fold', 0, 10_000);
    await quiet(SEARCH_INDEX_QUIET_MS);
    expect(line()?.dataset.state).toBe('unknown');
    await report(stage, done, 10_000);
    expect(line()?.textContent ?? null).toBe(shown);
    expect(dismiss()).toBeNull();
  });

  it('stops listening when the bar goes', async () => {
    show('en');
    await subscribed();
    act(() => root().render(<></>));
    expect(listeners.get('search-index-progress')?.size ?? 0).toBe(0);
  });
});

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
