import { describe, expect, it } from 'vitest';
import { CoreError } from '../../core/coreError';
import { makeTr } from '../../core/lang';
import { indexFailureText } from './embeddingLogic';

describe('a failed rebuild of the semantic index', () => {
  const failed = new CoreError('语义索引构建失败: MemoryError', 'search.index_failed', { detail: 'MemoryError' });

  it('is worded by its kind, the builder\'s text on the detail line', () => {
    expect(indexFailureText(failed, makeTr('zh')).split('\n')).toEqual(['语义索引构建失败', '详情：MemoryError']);
    expect(indexFailureText(failed, makeTr('en')).split('\n')).toEqual(['The semantic index could not be built', 'Details: MemoryError']);
    expect(indexFailureText(failed, makeTr('ja')).split('\n')).toEqual(['意味検索の索引を構築できませんでした', '詳細：MemoryError']);
  });

  it('keeps a failure without a kind after the words that name the step', () => {
    expect(indexFailureText('无法启动语义向量构建脚本: x', makeTr('en'))).toBe('Index build failed: 无法启动语义向量构建脚本: x');
    expect(indexFailureText(new Error('boom'), makeTr('ja'))).toBe('索引の構築に失敗：boom');
  });
});
