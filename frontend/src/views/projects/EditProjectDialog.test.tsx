// @vitest-environment happy-dom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { EditProjectDialog } from './EditProjectDialog';
import type { ProjectRecord } from './projectTypes';
import type { UpdateCaseInput } from './useProjectHandlers';
import { rootPerTest } from '../../test/pageRoot';
import { applyLangToPage, type Lang } from '../../core/lang';
import { LangContext, langContextValue } from '../../hooks/useLang';

const project: ProjectRecord = {
  id: 'case_a',
  name: 'Thesis',
  case_number: 'T-1',
  security_level: 'saas',
  group_name: '博士开题',
  discipline: 'stem_ai',
  research_question: 'Why?',
  citation_style: 'ieee',
  source_dir: '/media/alice/USB/Thesis',
  practice_area: 'general',
  doc_count: 0,
  page_count: 0,
};

const root = rootPerTest();

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: true, value: null }))));
});


function setValue(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('EditProjectDialog', () => {
  it('sends only what the user changed, with the values it opened with, and never the bound folder again', async () => {
    const sent: UpdateCaseInput[] = [];
    await act(async () =>
      root().render(
        <EditProjectDialog
          project={project}
          groups={['博士开题']}
          onUpdateCase={async (input) => void sent.push(input)}
          onDeleteCase={async () => {}}
          onCaseMutated={() => {}}
          onSaved={() => {}}
          onClose={() => {}}
        />,
      ),
    );
    const name = document.getElementById('pm-project-name') as HTMLInputElement;
    await act(async () => setValue(name, 'Thesis, revised'));
    const save = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.includes('保存修改'))!;
    await act(async () => save.click());
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0]).toEqual({
      caseId: 'case_a',
      name: 'Thesis, revised',
      caseNumber: 'T-1',
      securityLevel: 'saas',
      practiceArea: null,
      clientSide: null,
      sourceDir: null,
      groupName: null,
      trialStage: null,
      trialStageSource: null,
      clientPartyRole: null,
      discipline: null,
      researchQuestion: null,
      citationStyle: null,
      base: {
        name: 'Thesis',
        caseNumber: 'T-1',
        securityLevel: 'saas',
        sourceDir: '/media/alice/USB/Thesis',
        groupName: '博士开题',
        discipline: 'stem_ai',
        researchQuestion: 'Why?',
        citationStyle: 'ieee',
      },
    });
  });

  it('words a refused relocation by its kind in the user\'s language, the system\'s words on the details line', async () => {
    const same = { error: '所选目标文件夹与当前课题文件夹相同，无需迁移。', kind: 'mirror.relocate_same_folder', fields: {} };
    const blocked = {
      error: '无法创建目标文件夹 /srv/新课题: Permission denied',
      kind: 'mirror.relocate_create_failed',
      fields: { path: '/srv/新课题', detail: 'Permission denied' },
    };
    const cases: [Lang, typeof same, string][] = [
      ['zh', same, '所选目标文件夹与当前课题文件夹相同，无需迁移。'],
      ['en', same, 'The chosen folder is the current project folder; there is nothing to move'],
      ['ja', same, '選択したフォルダーは現在の課題フォルダーと同じため、移動は不要です'],
      ['zh', blocked, '无法创建目标文件夹 /srv/新课题\n详情：Permission denied'],
      ['en', blocked, 'The new project folder could not be created: /srv/新课题\nDetails: Permission denied'],
      ['ja', blocked, '移動先の課題フォルダーを作成できませんでした：/srv/新课题\n詳細：Permission denied'],
    ];
    for (const [lang, refusal, want] of cases) {
      // The desktop window's bridge: its folder dialog answers a folder, the core refuses the move.
      vi.stubGlobal('__VANTREL__', {
        invoke: async (name: string) => {
          if (name === 'plugin:dialog|open') return '/srv/新课题';
          if (name === 'relocate_case_source_dir') throw Object.assign(new Error(refusal.error), { kind: refusal.kind, fields: refusal.fields });
          return null;
        },
        listen: () => () => {},
      });
      applyLangToPage(lang, '');
      await act(async () =>
        root().render(
          <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
            <EditProjectDialog
              project={project}
              groups={[]}
              onUpdateCase={async () => {}}
              onDeleteCase={async () => {}}
              onCaseMutated={() => {}}
              onSaved={() => {}}
              onClose={() => {}}
            />
          </LangContext.Provider>,
        ),
      );
      const relocate = document.querySelector('[data-testid="relocate-link"]') as HTMLButtonElement;
      await act(async () => relocate.click());
      await vi.waitFor(() => expect(document.querySelector('[data-testid="dialog-error"]')?.textContent, `${lang} ${refusal.kind}`).toBe(want));
      await act(async () => root().render(<></>));
    }
    applyLangToPage('zh', '');
    vi.unstubAllGlobals();
  });
});
