import { describe, expect, it } from 'vitest';
import { analysisEventFailed, analysisEventText, dateLabel, timelineQuery, typeChips, typeColour } from './timelineLogic';

describe('timeline date labels', () => {
  const cases = [
    { event: { id: '1', event_date_sort: '2021-03-04', date_precision: 'month' }, label: '2021-03', tag: 'month' },
    { event: { id: '2', event_date_sort: '2021-03-04', date_precision: 'year' }, label: '2021', tag: 'year' },
    { event: { id: '3', event_date_sort: '2021-03-04', date_precision: 'day' }, label: '2021-03-04', tag: null },
    { event: { id: '4', event_date_raw: '【2019年7月】', date_precision: 'day' }, label: '2019-07', tag: null },
    { event: { id: '5', event_date_raw: '2019.7.3', date_precision: 'day' }, label: '2019-07-03', tag: null },
    { event: { id: '6', event_date_raw: '开学前夕 09:30', date_precision: 'day' }, label: '开学前夕', tag: null },
    { event: { id: '7', date_precision: 'day' }, label: '—', tag: null },
  ];
  it.each(cases)('$event.id → $label', ({ event, label, tag }) => {
    const got = dateLabel(event);
    expect(got.label).toBe(label);
    expect(got.precisionTag).toBe(tag);
  });

  it('finds the time in the raw text and keeps the raw text as the tooltip', () => {
    const got = dateLabel({ id: 'x', event_date_raw: '2020年1月2日 14:05', date_precision: 'day' });
    expect(got).toMatchObject({ label: '2020-01-02', time: '14:05', tooltip: '2020年1月2日 14:05' });
  });

  it('lists fixed chips, then the selected and loaded types once', () => {
    const chips = typeChips('contract', [{ id: '1', event_type: 'payment' }, { id: '2', event_type: 'theory' }, { id: '3', event_type: 'payment' }]);
    expect(chips.slice(9)).toEqual(['contract', 'payment']);
    expect(typeColour('payment')).toBe('emerald');
    expect(typeColour('unknown')).toBe('slate');
  });

  it('leaves "all" and a blank filter out of the call', () => {
    expect(timelineQuery('all', '  ')).toEqual({ eventType: null, personName: null });
    expect(timelineQuery('debate', ' 50% ')).toEqual({ eventType: 'debate', personName: '50%' });
  });
});

describe('the words of an analysis event', () => {
  const base = { job_id: 'anm_1', case_id: 'c1' };
  it('say a failed or stopped end by its kind in the language shown, the cause on the detail line', () => {
    const failed = { ...base, stage: 'failed', message: '分析失败: ValueError: x', error_kind: 'analysis.failed', error_fields: { detail: 'ValueError: x' } };
    expect(analysisEventText(failed, 'zh')).toBe('分析失败\n详情：ValueError: x');
    expect(analysisEventText(failed, 'en').split('\n')).toEqual(['The analysis failed', 'Details: ValueError: x']);
    expect(analysisEventText(failed, 'ja').split('\n')).toEqual(['分析に失敗しました', '詳細：ValueError: x']);
    const stopped = { ...base, stage: 'cancelled', message: '分析任务已中止', error_kind: 'analysis.cancelled', error_fields: {} };
    expect(analysisEventText(stopped, 'zh')).toBe('分析任务已中止');
    expect(analysisEventText(stopped, 'en')).toBe('The analysis was stopped');
    expect(analysisEventText(stopped, 'ja')).toBe('分析を中止しました');
  });

  it.each([
    ['a running line naming a failure in its words', { stage: 'running', message: '已读 3 篇，0 篇失败' }, false],
    ['a running line of a failure kind', { stage: 'running', message: 'x', error_kind: 'analysis.failed', error_fields: {} }, true],
    ['a failed end', { stage: 'failed', message: '分析失败: x' }, true],
    ['a stopped end', { stage: 'cancelled', message: '分析任务已中止', error_kind: 'analysis.cancelled', error_fields: {} }, false],
    ['a completed end', { stage: 'completed', message: 'done' }, false],
  ])('tell a failure by stage and kind, not by words: %s', (_name, event, failed) => {
    expect(analysisEventFailed({ ...base, ...event })).toBe(failed);
  });

  it('keep any other event\'s message as it came', () => {
    expect(analysisEventText({ ...base, stage: 'running', message: '处理中…' }, 'en')).toBe('处理中…');
    expect(analysisEventText({ ...base, stage: 'completed', message: null }, 'en')).toBe('');
  });
});
