// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { IMPORT_FAILURE_KEY } from '../../core/storageKeys';
import type { BatchOutcome } from '../import/ingestionQueue';
import { readRememberedFailure, rememberFailure, worthRemembering } from './importFailureMemory';

const outcome = (kind: BatchOutcome['kind'], extra: Partial<BatchOutcome> = {}): BatchOutcome => ({ kind, failed: 0, cancelled: 0, attention: 0, total: 3, ...extra });

afterEach(() => localStorage.clear());

describe('the remembered import failure', () => {
  it.each([
    ['a failed batch', outcome('failed', { failed: 3 }), true],
    ['a partial batch', outcome('partial', { failed: 1 }), true],
    ['items without content', outcome('attention', { attention: 1 }), true],
    ['pages to review', outcome('ok', { review: 2 }), true],
    ['a clean batch', outcome('ok'), false],
    ['a cancelled batch', outcome('cancelled', { cancelled: 3 }), false],
    ['no batch', null, false],
  ])('%s is kept: %s', (_name, o, want) => {
    expect(worthRemembering(o)).toBe(want);
  });

  it('outlives a reload until it is dismissed', () => {
    rememberFailure({ outcome: outcome('partial', { failed: 1 }), detail: 'pdfinfo: Incorrect password' });
    // What a reloaded page reads back from storage.
    expect(readRememberedFailure()).toEqual({ outcome: outcome('partial', { failed: 1 }), detail: 'pdfinfo: Incorrect password' });
    rememberFailure(null);
    expect(readRememberedFailure()).toBeNull();
    expect(localStorage.getItem(IMPORT_FAILURE_KEY)).toBeNull();
  });

  it.each([
    ['not JSON', '{'],
    ['an unknown kind', JSON.stringify({ outcome: { kind: 'exploded', failed: 1, total: 1 } })],
    ['a clean batch', JSON.stringify({ outcome: { kind: 'ok', failed: 0, total: 1 } })],
    ['no outcome', JSON.stringify({ detail: 'x' })],
  ])('reads %s as nothing remembered', (_name, stored) => {
    localStorage.setItem(IMPORT_FAILURE_KEY, stored);
    expect(readRememberedFailure()).toBeNull();
  });

  it('reads bad counts as zero', () => {
    localStorage.setItem(IMPORT_FAILURE_KEY, JSON.stringify({ outcome: { kind: 'failed', failed: -2, cancelled: 'x', attention: 1.7, total: 4 }, detail: 7 }));
    expect(readRememberedFailure()).toEqual({ outcome: { kind: 'failed', failed: 0, cancelled: 0, attention: 1, total: 4 }, detail: null });
  });
});
