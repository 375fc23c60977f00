// @vitest-environment happy-dom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { EditProjectDialog } from './EditProjectDialog';
import type { ProjectRecord } from './projectTypes';
import type { UpdateCaseInput } from './useProjectHandlers';
import { rootPerTest } from '../../test/pageRoot';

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
});
