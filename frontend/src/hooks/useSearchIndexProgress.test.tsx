import { describe, expect, it } from 'vitest';
import { nextSearchIndexProgress, type SearchIndexProgress } from './useSearchIndexProgress';

// The status bar's line of a rebuild, as the user sees it, is tested in frame/StatusBar.test.tsx.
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
    ['a fold waits for another writer', running, { stage: 'waiting', done: 4_000, total: 10_000 }, { done: 4_000, total: 10_000, rebuild: true, waiting: true }],
    ['a fold of new blocks waits', { done: 2_000, total: 3_000, rebuild: false }, { stage: 'waiting', done: 2_000, total: 3_000 }, { done: 2_000, total: 3_000, rebuild: false, waiting: true }],
    ['a fold waits before its first step', null, { stage: 'waiting', done: 0, total: 3_000 }, { done: 0, total: 3_000, rebuild: true, waiting: true }],
    ['a waiting fold goes on', { done: 4_000, total: 10_000, rebuild: true, waiting: true }, { stage: 'fold', done: 4_256, total: 10_000 }, { done: 4_256, total: 10_000, rebuild: true }],
    ['a waiting fold ends', { done: 4_000, total: 10_000, rebuild: true, waiting: true }, { stage: 'failed', done: 4_000, total: 10_000, kind: '' }, null],
    ['an unknown stage', running, { stage: 'other', done: 1, total: 2 }, running],
    ['no report', running, null, running],
  ] as const)('%s', (_, current, event, expected) => {
    expect(nextSearchIndexProgress(current, event)).toEqual(expected);
  });
});
