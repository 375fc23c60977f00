// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Lang } from '../core/lang';
import { StatusBar } from '../frame/StatusBar';
import { quietActWarnings } from '../test/fakeCore';
import { LangContext, langContextValue } from './useLang';
import { nextSearchIndexProgress, SEARCH_INDEX_QUIET_MS, type SearchIndexProgress } from './useSearchIndexProgress';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Listener = (envelope: unknown) => void;
let host: HTMLElement;
let root: Root;
let listeners: Map<string, Set<Listener>>;

beforeEach(() => {
  quietActWarnings();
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
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function show(lang: Lang) {
  act(() =>
    root.render(
      <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
        <StatusBar activeCase={null} settings={null} updateInfo={null} onSelectView={() => {}} onOpenSettings={() => {}} onToggleAdvancedMode={() => {}} />
      </LangContext.Provider>,
    ),
  );
}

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

const line = () => host.querySelector<HTMLElement>('[data-testid="status-search-index"]');

describe('search index rebuild in the status bar', () => {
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

  it('clears when the reports stop without an end', async () => {
    show('en');
    await subscribed();
    vi.useFakeTimers();
    await report('fold', 0, 200_000);
    await report('fold', 4_000, 200_000);
    await act(async () => {
      vi.advanceTimersByTime(SEARCH_INDEX_QUIET_MS - 1_000);
    });
    expect(line()?.textContent).toBe('Updating the search index… 4,000 of 200,000');
    // A new report holds the line as long again.
    await report('fold', 6_000, 200_000);
    await act(async () => {
      vi.advanceTimersByTime(SEARCH_INDEX_QUIET_MS - 1_000);
    });
    expect(line()).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(line()).toBeNull();
  });

  it('stops listening when the bar goes', async () => {
    show('en');
    await subscribed();
    act(() => root.render(<></>));
    expect(listeners.get('search-index-progress')?.size ?? 0).toBe(0);
  });
});

describe('nextSearchIndexProgress', () => {
  const running: SearchIndexProgress = { done: 4_000, total: 10_000, rebuild: true };
  it.each([
    ['a rebuild starts', null, { stage: 'fold', done: 0, total: 10_000 }, { done: 0, total: 10_000, rebuild: true }],
    ['a rebuild goes on', running, { stage: 'fold', done: 6_000, total: 10_000 }, { done: 6_000, total: 10_000, rebuild: true }],
    ['a rebuild has folded every block', running, { stage: 'fold', done: 10_000, total: 10_000 }, { done: 10_000, total: 10_000, rebuild: true }],
    ['the trigram index is built', running, { stage: 'trigram', done: 10_000, total: 10_000 }, { done: 10_000, total: 10_000, rebuild: true }],
    ['the last index is built', running, { stage: 'grams', done: 10_000, total: 10_000 }, null],
    ['a project without blocks', null, { stage: 'fold', done: 0, total: 0 }, null],
    ['a fold of new blocks goes on', null, { stage: 'fold', done: 2_000, total: 3_000 }, { done: 2_000, total: 3_000, rebuild: false }],
    ['a fold of new blocks ends', { done: 2_000, total: 3_000, rebuild: false }, { stage: 'fold', done: 3_000, total: 3_000 }, null],
    ['a run ends', running, { stage: 'done', done: 10_000, total: 10_000 }, null],
    ['a run fails', running, { stage: 'failed', done: 4_000, total: 10_000, kind: 'db.busy' }, null],
    ['a failure without counts', running, { stage: 'failed' }, null],
    ['a report without counts', running, { stage: 'fold' }, running],
    ['a negative count', running, { stage: 'fold', done: -1, total: 10_000 }, running],
    ['an unknown stage', running, { stage: 'other', done: 1, total: 2 }, running],
    ['no report', running, null, running],
  ] as const)('%s', (_, current, event, expected) => {
    expect(nextSearchIndexProgress(current, event)).toEqual(expected);
  });
});
