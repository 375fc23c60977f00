// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore, quietActWarnings, settle, type FakeCore } from '../../test/fakeCore';
import FeynmanView from './FeynmanView';
import { documentItem } from '../../testSupport/documentItem';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
quietActWarnings();
vi.setConfig({ testTimeout: 30_000 });

let host: HTMLElement;
let root: Root;
let core: FakeCore;
let reply: Record<string, unknown>;

const REPORT = {
  inline_citation: '(Doe, 2020, p. 1)',
  mastery_score: 40,
  mastered_points: ['weights'],
  logical_leaps: [],
  concept_drifts: [],
  socratic_questions: ['Why softmax?'],
  created_flashcard_id: null,
};

beforeEach(() => {
  vi.stubGlobal('localStorage', { getItem: () => null, setItem: () => {} });
  reply = {};
  core = installFakeCore({
    list_academic_flashcards: () => ({ cards: [] }),
    evaluate_feynman_teachback: () => ({ ...REPORT, ...reply }),
  });
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

const q = (id: string) => host.querySelector(`[data-testid="${id}"]`);

async function teachBack(): Promise<void> {
  await act(async () =>
    root.render(
      <FeynmanView caseId="c1" activeCase={null} documents={[documentItem({ doc_id: 'd1', doc_title: 'Paper', page_count: 2 })]} currentDocId="d1" currentPageNo={1} />,
    ),
  );
  const tab = [...host.querySelectorAll('button')].find((b) => b.textContent?.includes('Teach-Back'))!;
  await act(async () => tab.click());
  const area = q('feynman-explanation') as HTMLTextAreaElement;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    setter.call(area, 'Attention weighs the values.');
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const submit = [...host.querySelectorAll('button')].find((b) => b.textContent?.includes('提交费曼自述批改'))!;
  await act(async () => submit.click());
  await settle(() => expect(q('feynman-report')).not.toBeNull());
}

describe('teach-back report', () => {
  it.each([
    ['a model answered', { model_used: true, model_error: null }, null],
    ['no model may be used', { model_used: false, model_error: null }, '未使用语言模型（本课题的保密级别或计算方案不允许，或尚未配置），以下结果由本地规则对照原页得出。'],
    ['the model request failed', { model_used: false, model_error: '请求对话模型失败' }, '语言模型请求失败，以下结果由本地规则对照原页得出。详情：请求对话模型失败'],
    [
      'the local plan has nothing running',
      { model_used: false, model_error: null, model_absent: 'http://127.0.0.1:11434/v1' },
      '本机没有正在运行的语言模型（http://127.0.0.1:11434/v1），本次未使用模型：以下结果由本地规则对照原页测得。',
    ],
    [
      'the model answered, but not in the form asked for',
      { model_used: false, model_error: '模型的回复不是所要求的 JSON 批改结果', model_error_kind: 'model_reply_not_in_form', mastery_score: null },
      '语言模型的回复不是所要求的批改格式（缺少掌握度评分），因此没有采用：以下结果由本地规则对照原页得出。',
    ],
  ])('when %s, says whether the report comes from local rules', async (_, fields, note) => {
    reply = fields;
    await teachBack();
    expect(core.callsOf('evaluate_feynman_teachback')).toHaveLength(1);
    expect(q('feynman-rules-note')?.textContent ?? null).toBe(note);
  });
});

const MEASURED = {
  comparable: true,
  page_lang: 'zh',
  explanation_lang: 'zh',
  terms: [
    { term: '横向场', covered: true },
    { term: '电子退相干', covered: true },
    { term: '相干性', covered: false },
  ],
  relations: [
    { terms: ['横向场', '电子退相干'], page_text: '横向场越强，电子退相干越快。', said_text: '横向场越弱，电子退相干越慢。', status: 'reversed', page_numbers: [], said_numbers: [] },
    { terms: ['电子退相干', '量子比特'], page_text: '电子退相干会破坏量子比特。', said_text: '电子退相干会破坏量子比特。', status: 'kept', page_numbers: [], said_numbers: [] },
  ],
  numbers_not_on_page: ['1948'],
  off_page_words: [],
  terms_covered: 2,
  terms_total: 3,
  relations_kept: 1,
  relations_total: 2,
};

describe('a teach-back that made no card', () => {
  // A reply that was not the asked form became a "misconception" card with nothing of the page on it.
  it('says why no card was made, and loads no cards for it', async () => {
    reply = {
      model_used: false,
      model_error_kind: 'model_reply_not_in_form',
      mastery_score: null,
      created_flashcard_id: null,
      flashcard_refusal: 'model_reply_not_in_form',
    };
    await teachBack();
    expect(q('feynman-card-refused')?.textContent).toBe('未生成闪卡：语言模型的回复不是所要求的批改格式，它的内容可能与本页无关，因此没有据此制卡。');
    expect(core.callsOf('list_academic_flashcards')).toHaveLength(1);
  });

  it('says nothing of a card when none was refused', async () => {
    await teachBack();
    expect(q('feynman-card-refused')).toBeNull();
  });
});

describe('teach-back without a model', () => {
  it('shows what the rules measured, in the page order, and no score', async () => {
    reply = { model_used: false, model_error: null, mastery_score: null, mastered_points: [], socratic_questions: [], measured: MEASURED };
    await teachBack();
    expect(q('feynman-mastery')).toBeNull();
    expect(q('teachback-terms-count')?.textContent).toBe('本页术语：讲到 2 / 3');
    expect([...host.querySelectorAll('[data-testid="teachback-terms"] li')].map((li) => li.textContent)).toEqual(['✓ 横向场', '✓ 电子退相干', '○ 相干性']);
    expect(q('teachback-relations-count')?.textContent).toBe('本页关系：保持一致 1 / 2');
    const first = host.querySelector('[data-testid="teachback-relations"] li')!;
    expect(first.getAttribute('data-status')).toBe('reversed');
    expect(first.textContent).toContain('说法与原页相反');
    expect(first.textContent).toContain('您的自述：横向场越弱，电子退相干越慢。');
    expect(q('teachback-off-page')?.textContent).toContain('1948');
  });

  it('says a retelling in another language than the page was not compared', async () => {
    reply = { model_used: false, model_error: null, mastery_score: null, measured: { ...MEASURED, comparable: false, page_lang: 'ru', explanation_lang: 'zh', terms: [], relations: [] } };
    await teachBack();
    expect(q('teachback-not-compared')?.textContent).toContain('本页是俄文，您的自述是中文');
    expect(q('teachback-measure')).toBeNull();
  });

  it('keeps a model\'s score when a model judged the retelling', async () => {
    reply = { model_used: true, model_error: null, measured: MEASURED };
    await teachBack();
    expect(q('feynman-mastery')?.textContent).toBe('掌握度 40 / 100');
    expect(q('teachback-measure')).toBeNull();
  });
});
