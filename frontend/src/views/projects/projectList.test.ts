// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import type { PublicSettings } from '../../core/settingsTypes';
import { COLLAPSED_CASE_GROUPS_KEY } from '../../core/storageKeys';
import {
  isAboutFolder,
  defaultSecurityLevel,
  formatBytes,
  groupNames,
  layoutList,
  proposeNameFromFolder,
  readCollapsed,
  toggleCollapsed,
  UNGROUPED_KEY,
  writeCollapsed,
  type ProjectRow,
} from './projectList';

const projects: ProjectRow[] = [
  { id: 'c1', name: 'Thesis chapter one', case_number: 'TH-1', group_name: '博士开题' },
  { id: 'c2', name: 'Probability final', case_number: null, group_name: ' 期末 ' },
  { id: 'c3', name: 'Loose notes', group_name: '' },
  { id: 'c4', name: 'Field study', group_name: '博士开题' },
];

describe('groupNames', () => {
  it('lists stored groups first, then names only projects carry', () => {
    expect(groupNames([' 博士开题 ', '', '空组', '博士开题'], projects)).toEqual(['博士开题', '空组', '期末']);
  });
  it('is empty without stored groups and ungrouped projects', () => {
    expect(groupNames([], [{ id: 'x', group_name: '  ' }])).toEqual([]);
  });
});

describe('layoutList', () => {
  const groups = ['博士开题', '空组', '期末'];

  it('is flat without groups and filters by name, number or group', () => {
    const flat = layoutList(projects, [], 'th-1', {});
    expect(flat.grouped).toBe(false);
    expect(flat.flat.map((p) => p.id)).toEqual(['c1']);
  });

  it('sections follow the group order and end with the ungrouped projects', () => {
    const layout = layoutList(projects, groups, '', {});
    expect(layout.sections.map((s) => [s.name, s.projects.map((p) => p.id)])).toEqual([
      ['博士开题', ['c1', 'c4']],
      ['空组', []],
      ['期末', ['c2']],
      [null, ['c3']],
    ]);
  });

  it('a filter hides groups without matches unless the group name matches', () => {
    const byGroup = layoutList(projects, groups, '空', {});
    expect(byGroup.sections.map((s) => s.name)).toEqual(['空组']);
    const byName = layoutList(projects, groups, 'FIELD', {});
    expect(byName.sections.map((s) => [s.name, s.projects.map((p) => p.id)])).toEqual([['博士开题', ['c4']]]);
  });

  it('filtering by a group name lists all of its projects', () => {
    const layout = layoutList(projects, groups, '博士', {});
    expect(layout.sections[0].projects.map((p) => p.id)).toEqual(['c1', 'c4']);
  });

  it('collapsed sections are ignored while filtering and come back after', () => {
    const collapsed = { 博士开题: true, [UNGROUPED_KEY]: true };
    expect(layoutList(projects, groups, '', collapsed).sections.map((s) => s.collapsed)).toEqual([true, false, false, true]);
    expect(layoutList(projects, groups, 'o', collapsed).sections.every((s) => !s.collapsed)).toBe(true);
  });

  it('hides the ungrouped section when every project has a group', () => {
    const layout = layoutList(projects.filter((p) => p.id !== 'c3'), groups, '', {});
    expect(layout.sections.some((s) => s.name === null)).toBe(false);
  });
});

describe('collapsed storage', () => {
  beforeEach(() => localStorage.clear());

  it('round-trips the map and flips entries', () => {
    const map = toggleCollapsed(toggleCollapsed({}, '期末'), UNGROUPED_KEY);
    writeCollapsed(map);
    expect(JSON.parse(localStorage.getItem(COLLAPSED_CASE_GROUPS_KEY)!)).toEqual({ 期末: true, [UNGROUPED_KEY]: true });
    expect(readCollapsed()).toEqual(map);
    expect(toggleCollapsed(map, '期末')['期末']).toBe(false);
  });

  it('missing or unparsable values give an empty map', () => {
    expect(readCollapsed()).toEqual({});
    for (const raw of ['{', '[1]', 'null', '"x"']) {
      localStorage.setItem(COLLAPSED_CASE_GROUPS_KEY, raw);
      expect(readCollapsed()).toEqual({});
    }
  });
});

describe('new project defaults', () => {
  const plan = (mode: string, has_api_key: boolean) =>
    ({ profiles: [{ id: 'p', mode, has_api_key }], active_profile_id: 'p' }) as unknown as PublicSettings;

  it('follows the active plan mode', () => {
    const cases: { settings: PublicSettings | null; want: string }[] = [
      { settings: plan('byok', true), want: 'byok' },
      { settings: plan('byok', false), want: 'saas' },
      { settings: plan('local', false), want: 'local_only' },
      { settings: plan('local', true), want: 'local_only' },
      { settings: plan('on_premise', false), want: 'on_premise' },
      { settings: plan('saas', false), want: 'saas' },
      { settings: null, want: 'saas' },
      { settings: { profiles: [], active_profile_id: 'gone' } as unknown as PublicSettings, want: 'saas' },
    ];
    for (const c of cases) expect(defaultSecurityLevel(c.settings), JSON.stringify(c.settings)).toBe(c.want);
  });

  it('proposes the folder name without a trailing _Vantrel in any case', () => {
    const cases: [string, string][] = [
      ['/home/u/Thesis_VANTREL/', 'Thesis'],
      ['C:\\data\\Reading_vantrel\\\\', 'Reading'],
      ['/home/u/Notes', 'Notes'],
      ['/home/u/Vantrel_Notes', 'Vantrel_Notes'],
    ];
    for (const [folder, want] of cases) expect(proposeNameFromFolder(folder)).toBe(want);
  });
});

describe('formatBytes', () => {
  it('formats by magnitude', () => {
    const cases: [unknown, string][] = [
      [0, '0 B'],
      [-5, '0 B'],
      [Number.NaN, '0 B'],
      ['12', '0 B'],
      [1023, '1023 B'],
      [1536, '1.5 KB'],
      [5 * 1024 ** 2, '5.0 MB'],
      [3.5 * 1024 ** 3, '3.50 GB'],
    ];
    for (const [input, want] of cases) expect(formatBytes(input)).toBe(want);
  });
});

describe('isAboutFolder', () => {
  it.each([
    ['路径必须是绝对路径：papers', 'papers', true],
    ['无法创建文件夹 /home/u/Papers/x: Permission denied', '~/Papers/x', true],
    ['无法创建文件夹 /home/u/Papers/x: Permission denied', ' /home/u/Papers/x/ ', true],
    ['研究课题名称已存在', '/home/u/Papers', false],
    ['anything', '  ', false],
    ['folder /home/u is too broad', '~', false],
  ])('%s / %s', (error, folder, about) => {
    expect(isAboutFolder(error, folder)).toBe(about);
  });
});
