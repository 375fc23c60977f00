import { describe, expect, it } from 'vitest';
import {
  bibChip,
  cutBefore,
  effectiveFolder,
  exportTarget,
  mergeTitle,
  mergeUp,
  namedNotFiled,
  notFiledText,
  parseSplit,
  proposalAction,
  sortMergePages,
  splitText,
  templateChoices,
  toGroupInput,
  uncertaintyNote,
  type DossierProposal,
  type ProposalPage,
} from './organizerRules';
import { makeTr } from '../../core/lang';

const page = (doc: string, n: number, excerpt = ''): ProposalPage => ({ page_id: `${doc}-${n}`, seq_page_num: n, source_doc_id: doc, source_doc_title: `Doc ${doc}`, excerpt });
// A proposal with only the fields a test names (the rules read no others).
const proposal = (id: string, pages: ProposalPage[], extra: Partial<DossierProposal> = {}): DossierProposal => ({ group_id: id, suggested_title: `T ${id}`, suggested_doc_type: 'book', pages, ...extra }) as DossierProposal;
const counts = new Map([
  ['A', 5],
  ['B', 2],
]);

describe('split pane', () => {
  it.each([
    ['27.9', 50],
    ['abc', 50],
    ['', 50],
    [null, 50],
    ['72', 72],
    ['28', 28],
    ['72.1', 50],
  ])('stored %s starts at %s', (stored, want) => expect(parseSplit(stored)).toBe(want));
  it('stores one decimal', () => expect(splitText(33.333)).toBe('33.3'));
});

describe('proposal editing', () => {
  it.each([
    [[page('A', 1), page('A', 2), page('A', 3)], 'split'],
    [[1, 2, 3, 4, 5].map((n) => page('A', n)), 'keep'],
    [[page('A', 1), page('B', 1)], 'merge'],
    [[page('Z', 1)], 'keep'],
    [[{ ...page('x', 1), source_doc_id: '' }], 'keep'],
  ])('action of %j is %s', (pages, want) => expect(proposalAction({ pages }, counts)).toBe(want));

  it('cuts before the second page and titles the new part from its excerpt', () => {
    const list = [proposal('g', [page('A', 3, 'intro'), page('A', 4, '## 2 Methods\nbody'), page('A', 5), page('A', 6)])];
    const out = cutBefore(list, 0, 1, counts, 1000);
    expect(out.map((p) => p.pages.map((x) => x.seq_page_num))).toEqual([[3], [4, 5, 6]]);
    expect(out[1].suggested_title).toBe('2 Methods');
    expect(out[1].group_id).toMatch(/^grp_split_1000_[0-9a-z]{4}$/);
    expect(out[1].rationale).toBe('手动在第 4 页前切开');
    expect(out[1].bundle_parent).toBe('Doc A');
    expect(out[0].action).toBe('split');
    expect(out[1].evidence_no).toBe('');
  });

  it('a cut without an excerpt continues the old title; out-of-range cuts change nothing', () => {
    const list = [proposal('g', [page('A', 1), page('A', 2)])];
    expect(cutBefore(list, 0, 1, counts)[1].suggested_title).toBe('T g（续拆）');
    expect(cutBefore(list, 0, 0, counts)).toEqual(list);
    expect(cutBefore(list, 0, 2, counts)).toEqual(list);
  });

  it('merges a proposal into the one above and recomputes its action', () => {
    const list = [proposal('a', [page('A', 1)], { uncertain: true }), proposal('b', [page('B', 1)])];
    const out = mergeUp(list, 1, counts);
    expect(out).toHaveLength(1);
    expect(out[0].group_id).toBe('a');
    expect(out[0].action).toBe('merge');
    expect(out[0].uncertain).toBe(false);
    expect(out[0].rationale).toBe('手动与上一篇文献合并');
    expect(mergeUp(list, 0, counts)).toEqual(list);
  });

  it('orders merged pages by the ticking order, then page number', () => {
    const pages = [page('A', 2), page('A', 1), page('B', 7), page('C', 1)];
    expect(sortMergePages(pages, ['B', 'A']).map((p) => p.page_id)).toEqual(['B-7', 'A-1', 'A-2', 'C-1']);
  });

  it.each([
    ['Survey_第3页', null, 'Survey'],
    ['12', null, '12'],
    ['Notes (2)', null, 'Notes'],
    [null, 'Scan—5', 'Scan'],
    [null, null, '合并整理文献'],
  ])('merge title of %s / %s is %s', (first, pageTitle, want) => expect(mergeTitle(first, pageTitle)).toBe(want));

  it('sends a cleared title as untitled and no confidence when there is none', () => {
    const g = toGroupInput(proposal('a', [page('A', 1)], { suggested_title: '  ', suggested_doc_type: '', confidence: undefined }));
    expect(g).toMatchObject({ title: '未命名整理文献', doc_type: 'other', page_ids: ['A-1'], evidence_no: '', bundle_parent: '' });
    expect('confidence' in g).toBe(false);
  });
});

describe('filing', () => {
  const group = { group_id: 'v1', label: 'Paper', docs: [{ doc_id: 'd1', doc_title: 'v1' }, { doc_id: 'd2', doc_title: 'v2' }], latest_doc_id: 'd2', suggested_target_key: '01', old_target_key: '05' };
  const item = (id: string) => ({ doc_id: id, doc_title: id, target_key: '02' });
  it('a picked latest version goes to the suggested folder, the others to the old one; an override wins', () => {
    const choices = { v1: { choice: 'latest' as const, latest_doc_id: 'd1' } };
    expect(effectiveFolder(item('d1'), [group], {}, choices)).toBe('01');
    expect(effectiveFolder(item('d2'), [group], {}, choices)).toBe('05');
    expect(effectiveFolder(item('d2'), [group], { d2: '03' }, choices)).toBe('03');
    expect(effectiveFolder(item('d2'), [group], {}, {})).toBe('02');
  });

  it('offers only non-litigation templates, else the academic one', () => {
    const plan = { folders: [], items: [], profiles: [{ id: 'academic', name: 'Acad' }, { id: 'civil', name: 'Civil' }, { id: 'x', name: 'X', group: 'litigation' }, { id: 'y', name: 'Y', group: 'study' }] };
    expect(templateChoices(plan, 'A').map((c) => c.id)).toEqual(['academic', 'y']);
    expect(templateChoices(null, 'Academic')).toEqual([{ id: 'academic', name: 'Academic' }]);
  });

  it.each([
    ['/Users/x/Desktop/', 'subdir', 'a/b:c', '_vANTREL', '/Users/x/Desktop/a_b_c_vANTREL'],
    ['/d', 'subdir', '', '_vANTREL', '/d/vANTREL_vANTREL'],
    ['/d//', 'in_place', 'P', '_vANTREL', '/d'],
    ['/d', 'subdir', '', '_语义整理', '/d/vANTREL_语义整理'],
    ['/d', 'subdir', 'x'.repeat(50), '_vANTREL', `/d/${'x'.repeat(40)}_vANTREL`],
  ] as const)('export target of %s (%s, %s)', (chosen, mode, name, suffix, want) => expect(exportTarget(chosen, mode, name, suffix)).toBe(want));
});

describe('semantic chips', () => {
  it('shows two authors and et al.', () => {
    expect(bibChip({ year: 2021, authors: [{ literal: 'Li' }, { family: 'Wang' }, { literal: 'Zhao' }], container_title: 'J' })).toBe('2021 · Li, Wang et al. · J');
    expect(bibChip({ publisher: 'P' })).toBeNull();
    expect(bibChip({ authors: [{ family: 'Wu' }], publisher: 'P' })).toBe('Wu · P');
  });

});

// A manual's "2 Changes" was proposed as a paper of its own with nothing said of how little that rested on.
describe('a proposal resting on weak evidence', () => {
  const doubtful = { uncertain: true, uncertain_reason: 'numbered_heading', uncertain_page: 2, uncertain_heading: '2 Changes' };
  it.each([
    ['zh', '第 2 页以编号标题「2 Changes」开头，更像同一文献中的一节，不一定是另一篇文献：应用前请在右栏核对原页。'],
    ['en', 'Page 2 opens with the numbered heading “2 Changes”: more likely a section of the same work than another one. Check the page on the right before applying.'],
    ['ja', '第 2 頁は番号付きの見出し「2 Changes」で始まります。別の文献ではなく同じ文献の一節である可能性が高いため、適用前に右欄で原頁を確認してください。'],
  ] as const)('says why, where and under which heading in %s', (lang, want) => {
    expect(uncertaintyNote(doubtful, makeTr(lang))).toBe(want);
  });

  it('words every reason in each language, and says nothing of a clear proposal', () => {
    for (const reason of ['numbered_heading', 'section_heading', 'no_title_page', 'name_only', 'model_unchecked']) {
      for (const lang of ['zh', 'en', 'ja'] as const) {
        const text = uncertaintyNote({ ...doubtful, uncertain_reason: reason }, makeTr(lang)) ?? '';
        expect(text, `${reason} ${lang}`).not.toBe('');
        if (lang === 'en') expect(/[\u4e00-\u9fff]/.test(text), text).toBe(false);
        if (lang === 'ja') expect(/[\u3040-\u30ff]/.test(text), text).toBe(true);
      }
    }
    expect(uncertaintyNote({ uncertain: false }, makeTr('en'))).toBeNull();
    expect(uncertaintyNote({}, makeTr('en'))).toBeNull();
  });
});

// A plan applied with a folder chosen for a document reported success and filed it elsewhere.
describe('what an applied plan did not file where it was chosen', () => {
  const items = [{ doc_id: 'd1', original_title: 'scan_001', canonical_title: 'Lecture one' }];
  const folders = [
    { key: '01_core', display: '01_Core Papers' },
    { key: '05_other', display: '05_Other & Old Versions' },
  ];
  it('names the document and the folders as the plan named them', () => {
    const [elsewhere, foreign] = namedNotFiled(
      [
        { doc_id: 'd1', folder_key: '01_core', reason: 'filed_elsewhere', filed_key: '05_other' },
        { doc_id: 'd9', folder_key: 'c01', reason: 'not_standard_folder' },
      ],
      items,
      folders,
    );
    expect(notFiledText(elsewhere, makeTr('en'))).toBe('“scan_001” was not filed in “01_Core Papers”: the filing plan still files it in “05_Other & Old Versions”.');
    expect(notFiledText(foreign, makeTr('zh'))).toBe('《d9》没有归入「c01」：那不是本方案的标准文件夹。');
    expect(notFiledText(foreign, makeTr('ja'))).toBe('「d9」は「c01」に分類されていません：この案の標準フォルダーではありません。');
  });
});
