// @vitest-environment happy-dom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, EVENT_OPEN_NEW_CASE } from '../../core/eventBus';
import { applyLangToPage, type Lang } from '../../core/lang';
import { INITIAL_QUEUE_STATE } from '../import/ingestionQueue';
import type { QueueActions } from '../import/queueTypes';
import type { QueueView } from '../import/useIngestionQueue';
import { ProjectBar } from './ProjectBar';
import type { ProjectRecord } from './projectTypes';
import { rootPerTest } from '../../test/pageRoot';

const queue = { ...INITIAL_QUEUE_STATE } as QueueView & Partial<QueueActions>;

const projects: ProjectRecord[] = [
  { id: 'case_a', name: 'Thesis', group_name: '博士开题', discipline: 'stem_ai', doc_count: 3, page_count: 12 },
  { id: 'case_b', name: 'Notes', group_name: '', doc_count: 0, page_count: 0 },
];

const root = rootPerTest();

beforeEach(() => {
  // The group list of the core: answered from a stub of the browser bridge.
  vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: true, value: ['博士开题'] }))));
});


function renderBar(active: ProjectRecord | null) {
  act(() => {
    root().render(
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

// The dialogs load when first opened: transformed on first import, slowly on a loaded machine.
const LAZY_LOAD = { timeout: 10_000, interval: 20 };

describe('ProjectBar', () => {
  it('shows the active project with its group, lens and counts', () => {
    renderBar(projects[0]);
    expect(document.querySelector('[data-testid="active-group-badge"]')?.textContent).toBe('博士开题');
    expect(document.querySelector('[data-testid="active-project-name"]')?.textContent).toBe('Thesis');
    expect(document.querySelector('[data-testid="active-project-counts"]')?.textContent).toBe('3篇·12页');
  });

  // The dialog's code loads when it is first asked for: the tests wait for it to appear.
  it('opens the new-project dialog on EVENT_OPEN_NEW_CASE, with no group', async () => {
    renderBar(projects[0]);
    expect(document.querySelector('[data-testid="create-project-dialog"]')).toBeNull();
    act(() => emit(EVENT_OPEN_NEW_CASE, {}));
    const dialog = await vi.waitFor(() => {
      const found = document.querySelector('[data-testid="create-project-dialog"]');
      expect(found).not.toBeNull();
      return found!;
    }, LAZY_LOAD);
    expect((dialog.querySelector('#pm-group-name') as HTMLInputElement).value).toBe('');
  });

  it('the header button pre-fills the active project group', async () => {
    renderBar(projects[0]);
    act(() => (document.querySelector('[data-testid="new-project-button"]') as HTMLButtonElement).click());
    const field = await vi.waitFor(() => {
      const found = document.querySelector('#pm-group-name');
      expect(found).not.toBeNull();
      return found as HTMLInputElement;
    }, LAZY_LOAD);
    expect(field.value).toBe('博士开题');
  });

  it('without an active project asks to select or create one and disables chat', () => {
    renderBar(null);
    expect(document.body.textContent).toContain('选择或新增课题…');
    const chat = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('对话'));
    expect(chat?.disabled).toBe(true);
  });
});

describe('ProjectBar file drops in the desktop window', () => {
  type Listener = (envelope: unknown) => void;
  let listeners: Map<string, Listener>;
  let invoke: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    listeners = new Map();
    invoke = vi.fn(async (name: string) =>
      name === 'stage_dropped_files_to_case'
        ? { copied_files: 2, dedup_skipped: 0, already_in_folder: 0, scan: { candidates: [] } }
        : ['博士开题'],
    );
    vi.stubGlobal('__VANTREL__', {
      invoke,
      listen: (event: string, handler: Listener) => {
        listeners.set(event, handler);
        return () => listeners.delete(event);
      },
    });
  });

  async function shellEvent(name: string, payload: unknown) {
    await act(async () => {
      await Promise.resolve();
      listeners.get(`vantrel://${name}`)?.({ event: `vantrel://${name}`, id: 1, payload });
    });
  }

  // Renders and lets the group list answer inside act.
  async function renderSettled(active: ProjectRecord | null) {
    renderBar(active);
    await act(async () => {});
  }

  const zone = () => document.querySelector('[data-testid="drop-zone"]')!;
  // happy-dom lays the button out at the origin, so (5, 5) is over the zone and (500, 500) is not.
  const onZone = { position: { x: 5, y: 5 } };
  const elsewhere = { position: { x: 500, y: 500 } };

  it('labels the drag and stages what is dropped over the zone', async () => {
    await renderSettled(projects[0]);
    // At rest the words are for wide windows; during a drag they show at every width.
    const words = () => zone().querySelector('[data-testid="drop-zone-label"]')!;
    expect(words().className).toContain('hidden');
    await shellEvent('drag-enter', elsewhere);
    expect(zone().textContent).toBe('拖入此处');
    expect(words().className).not.toContain('hidden');
    await shellEvent('drag-over', onZone);
    expect(zone().textContent).toBe('松开存入');
    expect(words().className).not.toContain('hidden');
    expect(zone().className).toContain('ring-2');
    await shellEvent('drag-drop', { paths: ['/tmp/a.pdf'], ...onZone });
    expect(invoke).toHaveBeenCalledWith('stage_dropped_files_to_case', { caseId: 'case_a', paths: ['/tmp/a.pdf'], fallbackSourceDir: null });
    expect(zone().textContent).toBe('拖入文献');
    expect(words().className).toContain('hidden');
    expect(document.querySelector('[data-testid="status-chip"]')?.textContent).toBe('已复制 2 份文件至本课题资料文件夹');
  });

  it('words a refused drop by its kind in the language shown and keeps it as a failed import', async () => {
    const refusal = Object.assign(
      new Error('拖入的文件夹 /home/u/论文 包含本课题资料文件夹 /home/u/论文/课题甲，无法将其复制到自身之中。请拖入其中的文件或子文件夹。'),
      { kind: 'staging.folder_contains_project', fields: { path: '/home/u/论文', folder: '/home/u/论文/课题甲' } },
    );
    invoke.mockImplementation(async (name: string) => {
      if (name === 'stage_dropped_files_to_case') throw refusal;
      return ['博士开题'];
    });
    const failures: string[] = [];
    const before = queue.reportFailure;
    queue.reportFailure = (text: string) => void failures.push(text);
    const want: [Lang, string][] = [
      ['zh', refusal.message],
      ['en', 'The dropped folder /home/u/论文 holds this project\'s folder /home/u/论文/课题甲, so it cannot be copied into itself. Drop the files or subfolders inside it instead'],
      ['ja', 'ドロップしたフォルダー /home/u/论文 にはこの課題のフォルダー /home/u/论文/课题甲 が含まれているため、それ自身の中へはコピーできません。中のファイルまたはサブフォルダーをドロップしてください'],
    ];
    try {
      for (const [lang, text] of want) {
        applyLangToPage(lang, '');
        await renderSettled(projects[0]);
        await shellEvent('drag-over', onZone);
        await shellEvent('drag-drop', { paths: ['/home/u/论文'], ...onZone });
        await vi.waitFor(() => expect(document.querySelector('[data-testid="status-chip"]')?.textContent, lang).toBe(text));
        expect(failures.at(-1)).toBe(text);
      }
    } finally {
      applyLangToPage('zh', '');
      queue.reportFailure = before;
    }
  });

  it('ignores drops elsewhere, without a project and while a project dialog is open', async () => {
    await renderSettled(projects[0]);
    await shellEvent('drag-over', elsewhere);
    await shellEvent('drag-drop', { paths: ['/tmp/a.pdf'], ...elsewhere });
    await renderSettled(null);
    await shellEvent('drag-over', onZone);
    expect(zone().textContent).toBe('拖入文献');
    await shellEvent('drag-drop', { paths: ['/tmp/a.pdf'], ...onZone });
    await renderSettled(projects[0]);
    act(() => emit(EVENT_OPEN_NEW_CASE, {}));
    await shellEvent('drag-drop', { paths: ['/tmp/a.pdf'], ...onZone });
    expect(invoke).not.toHaveBeenCalledWith('stage_dropped_files_to_case', expect.anything());
  });

  it('suppresses the window default for dragover and drop', async () => {
    await renderSettled(projects[0]);
    const over = new Event('dragover', { cancelable: true });
    window.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
  });
});

describe('ProjectBar import outcome chip', () => {
  const chipText = () => document.querySelector('[data-testid="import-failed-button"]')?.textContent ?? null;
  const ocr = { status: 'done', repaired_pages: 0, ocr_pages: 2, unextracted_pages: 0, imageless_pages: 0, doubtful_pages: 0 };
  // What the vault keeps per project, as the core answers list_import_outcomes.
  let kept: Record<string, unknown[]> = {};
  const asked: { name: string; body: unknown }[] = [];
  beforeEach(() => {
    kept = {};
    asked.length = 0;
    Object.assign(queue, { lastOutcome: null, lastOutcomeId: null, errorMsg: null, activeJobId: null });
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init?: RequestInit) => {
        const name = decodeURIComponent(String(url).split('/invoke/')[1] ?? '');
        const body = init?.body ? JSON.parse(String(init.body)) : {};
        asked.push({ name, body });
        if (name === 'list_import_outcomes') return new Response(JSON.stringify({ ok: true, value: kept[body.caseId] ?? [] }));
        if (name === 'dismiss_import_outcomes') {
          delete kept[body.caseId];
          return new Response(JSON.stringify({ ok: true, value: null }));
        }
        return new Response(JSON.stringify({ ok: true, value: ['博士开题'] }));
      }),
    );
  });
  const settle = () => vi.waitFor(() => expect(asked.some((a) => a.name === 'list_import_outcomes')).toBe(true));

  it('shows each project\'s own outcomes from the vault, failures before the rest', async () => {
    kept = {
      case_a: [
        { pdf_path: '/f/a.pdf', file_name: 'a.pdf', state: 'failed', error_kind: 'import.pdf_encrypted', error_fields: {}, quality: null, final_note: null },
        { pdf_path: '/f/t.wav', file_name: 't.wav', state: 'needs_attention', quality: null, final_note: { kind: 'unread' } },
      ],
      case_b: [{ pdf_path: '/f/s.pdf', file_name: 's.pdf', state: 'review', quality: ocr, final_note: null }],
    };
    renderBar(projects[0]);
    await settle();
    await vi.waitFor(() => expect(chipText()).toBe('1 份导入失败'));
    renderBar(projects[1]);
    await vi.waitFor(() => expect(chipText()).toBe('1 份需复核'));
    kept.case_a = kept.case_a.slice(1);
    renderBar(projects[0]);
    await vi.waitFor(() => expect(chipText()).toBe('1 份需处理'));
  });

  it('opens the review with the remembered items and their causes, and a dismissal forgets them in the vault', async () => {
    const outcome = { pdf_path: '/f/a.pdf', file_name: 'a.pdf', state: 'failed', error_kind: 'import.pdf_encrypted', error_fields: { detail: 'x' }, quality: null, final_note: null };
    kept = { case_a: [outcome] };
    const loaded: unknown[] = [];
    queue.loadOutcomes = (_caseId, list) => {
      loaded.push(...list);
      return list.length;
    };
    renderBar(projects[0]);
    await vi.waitFor(() => expect(chipText()).toBe('1 份导入失败'));
    act(() => (document.querySelector('[data-testid="import-failed-button"]') as HTMLButtonElement).click());
    expect(loaded).toEqual([outcome]);
    act(() => (document.querySelector('[data-testid="import-failed-dismiss"]') as HTMLButtonElement).click());
    await vi.waitFor(() => expect(asked.some((a) => a.name === 'dismiss_import_outcomes' && (a.body as { caseId: string }).caseId === 'case_a')).toBe(true));
    await vi.waitFor(() => expect(chipText()).toBeNull());
  });
});
