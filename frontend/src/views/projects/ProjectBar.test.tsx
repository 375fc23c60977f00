// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, EVENT_OPEN_NEW_CASE } from '../../core/eventBus';
import { INITIAL_QUEUE_STATE, type QueueActions } from '../import/ingestionQueue';
import type { QueueView } from '../import/useIngestionQueue';
import { ProjectBar } from './ProjectBar';
import type { ProjectRecord } from './projectTypes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const queue = { ...INITIAL_QUEUE_STATE } as QueueView & Partial<QueueActions>;

const projects: ProjectRecord[] = [
  { id: 'case_a', name: 'Thesis', group_name: '博士开题', discipline: 'stem_ai', doc_count: 3, page_count: 12 },
  { id: 'case_b', name: 'Notes', group_name: '', doc_count: 0, page_count: 0 },
];

let host: HTMLElement;
let root: Root;

beforeEach(() => {
  // The group list of the core: answered from a stub of the browser bridge.
  vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: true, value: ['博士开题'] }))));
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

function renderBar(active: ProjectRecord | null) {
  act(() => {
    root.render(
      <ProjectBar
        cases={projects}
        activeCase={active}
        settings={null}
        authStatus={null}
        chatOpen={false}
        liveCompanionOpen={false}
        importQueue={queue}
        onSelectCase={() => {}}
        onCreateCase={async () => {}}
        onUpdateCase={async () => {}}
        onDeleteCase={async () => {}}
        onCaseMutated={() => {}}
        onToggleChat={() => {}}
        onOpenImport={() => {}}
        onOpenSettings={() => {}}
      />,
    );
  });
}

describe('ProjectBar', () => {
  it('shows the active project with its group, lens and counts', () => {
    renderBar(projects[0]);
    expect(host.querySelector('[data-testid="active-group-badge"]')?.textContent).toBe('博士开题');
    expect(host.querySelector('[data-testid="active-project-name"]')?.textContent).toBe('Thesis');
    expect(host.querySelector('[data-testid="active-project-counts"]')?.textContent).toBe('3篇·12页');
  });

  it('opens the new-project dialog on EVENT_OPEN_NEW_CASE, with no group', () => {
    renderBar(projects[0]);
    expect(host.querySelector('[data-testid="create-project-dialog"]')).toBeNull();
    act(() => emit(EVENT_OPEN_NEW_CASE, {}));
    const dialog = host.querySelector('[data-testid="create-project-dialog"]');
    expect(dialog).not.toBeNull();
    expect((dialog!.querySelector('#pm-group-name') as HTMLInputElement).value).toBe('');
  });

  it('the header button pre-fills the active project group', () => {
    renderBar(projects[0]);
    act(() => (host.querySelector('[data-testid="new-project-button"]') as HTMLButtonElement).click());
    expect((host.querySelector('#pm-group-name') as HTMLInputElement).value).toBe('博士开题');
  });

  it('without an active project asks to select or create one and disables chat', () => {
    renderBar(null);
    expect(host.textContent).toContain('选择或新增课题…');
    const chat = [...host.querySelectorAll('button')].find((b) => b.textContent?.includes('对话'));
    expect(chat?.disabled).toBe(true);
  });
});
