// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { forgetPlaces } from '../../core/fileBrowser';
import { installFakeCore, settle } from '../../test/fakeCore';
import { makeTr } from '../../core/lang';
import { MirrorBox } from './MirrorBox';
import { reasonText, reportOf, type MirrorReportData } from './mirrorReport';
import type { CaseMirrorStatus, CaseMirrorSyncResult, FolderBusy } from './mirrorTypes';
import { createNotice, syncBackNotice } from './useCaseMirror';
import { rootPerTest } from '../../test/pageRoot';

const root = rootPerTest();

afterEach(() => {
  forgetPlaces();
});

const ready: CaseMirrorStatus = {
  case_id: 'case_a',
  source_dir: '/media/u/NAS/thesis',
  source_online: true,
  is_external_or_nas: true,
  local_mirror_dir: '/home/u/Documents/Vantrel_离线课题/Thesis_a',
  mirror_online: true,
  mirror_synced_at: '2026-05-01 10:00:00',
  mirror_file_count: 12,
  mirror_total_bytes: 3 * 1024 * 1024,
  unsynced_local_files: 0,
  source_seems_unmounted: false,
  skipped_unreadable: 0,
  passed_over: 0,
};

function render(status: CaseMirrorStatus | null, busy: FolderBusy = null, folder = '/media/u/NAS/thesis', report: MirrorReportData | null = null, onReveal: (path: string) => void = () => {}) {
  act(() => {
    root().render(
      <MirrorBox
        status={status}
        folder={folder}
        busy={busy}
        notice={null}
        report={report}
        onSyncDown={() => {}}
        onSyncUp={() => {}}
        onRelease={() => {}}
        onRelocate={() => {}}
        onReveal={onReveal}
      />,
    );
  });
}

const byId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLButtonElement | null;

describe('MirrorBox', () => {
  it('shows the ready panel with its counts and badges', () => {
    render({ ...ready, unsynced_local_files: 2 });
    expect(byId('mirror-ready-line')?.textContent).toBe('🟢 本机离线镜像就绪（12 份 · 3.0 MB）');
    expect(byId('mirror-nas-badge')).not.toBeNull();
    expect(byId('mirror-source-online')).not.toBeNull();
    expect(byId('mirror-unsynced')?.textContent).toContain('2 份文献材料');
    expect(byId('mirror-create')).toBeNull();
  });

  it('offers creation while there is no mirror, enabled only with a folder', () => {
    render(null);
    expect(byId('mirror-create-button')?.disabled).toBe(false);
    render(null, null, '  ');
    expect(byId('mirror-create-button')?.disabled).toBe(true);
    expect(byId('mirror-custom-button')?.disabled).toBe(true);
  });

  it('keeps release usable while the source folder is offline', () => {
    render({ ...ready, source_online: false });
    expect(byId('mirror-source-offline')).not.toBeNull();
    expect(byId('mirror-sync-up')?.disabled).toBe(true);
    expect(byId('mirror-refresh')?.disabled).toBe(true);
    expect(byId('mirror-release')?.disabled).toBe(false);
  });

  it('disables every folder action while one runs and spins the running one', () => {
    render(ready, 'sync_up');
    for (const id of ['mirror-sync-up', 'mirror-refresh', 'mirror-release', 'relocate-link']) {
      expect(byId(id)?.disabled).toBe(true);
    }
    expect(byId('mirror-sync-up')?.querySelector('.animate-spin')).not.toBeNull();
    expect(byId('mirror-refresh')?.querySelector('.animate-spin')).toBeNull();
  });
});

describe('mirror notices', () => {
  const result = { pushed_to_source: 3, pulled_from_source: 1, conflict_renamed: 2, copied_files: 4, status: ready } as CaseMirrorSyncResult;
  it('names conflict copies in Chinese only', () => {
    expect(syncBackNotice(makeTr('zh'), result)).toBe('✓ 双向增量同步完成：写回主目录 3 份，从主目录拉取 1 份（含 2 份同名异构自动保留副本）。');
    expect(syncBackNotice(makeTr('en'), result)).toBe('✓ Synced with primary folder: pushed 3, pulled 1.');
    expect(syncBackNotice(makeTr('zh'), { ...result, conflict_renamed: 0 })).toBe('✓ 双向增量同步完成：写回主目录 3 份，从主目录拉取 1 份。');
  });
  it('fills the create notice from the result and its status', () => {
    expect(createNotice(makeTr('ja'), result)).toBe('✓ オフラインミラー準備完了（4 件同期・計 12 件 / 3.0 MB）。');
  });
});

describe('what a sync did not carry over', () => {
  const result = {
    copied_files: 3,
    status: ready,
    skipped_unreadable: 2,
    unreadable: [
      { path: 'locked/', side: 'source', reason: 'permission', detail: 'Permission denied' },
      { path: 'b/secret.pdf', side: 'source', reason: 'permission', detail: 'Permission denied' },
    ],
    passed_over_count: 3,
    passed_over: [
      { path: '.notes.md', side: 'source', reason: 'hidden', detail: '' },
      { path: 'x/inner.pdf', side: 'mirror', reason: 'type_clash', detail: '' },
    ],
  } as CaseMirrorSyncResult;

  it('names every skipped path with its reason and side, and how many more there are', () => {
    render(ready, null, '/media/u/NAS/thesis', reportOf(result));
    expect(byId('mirror-report-unreadable-title')?.textContent).toBe('2 个文件或文件夹无法读取，已跳过（其余已同步）：');
    const unreadable = byId('mirror-report-unreadable')?.textContent ?? '';
    expect(unreadable).toContain('b/secret.pdf — 没有读取权限（主目录）');
    expect(unreadable).toContain('locked/');
    const passed = byId('mirror-report-passed')?.textContent ?? '';
    expect(passed).toContain('x/inner.pdf — 另一边同名处是文件夹（或文件），无法放入（本机镜像）');
    expect(passed).toContain('……另有 1 项');
  });

  it('shows nothing when everything was carried over', () => {
    expect(reportOf({ ...result, skipped_unreadable: 0, unreadable: [], passed_over_count: 0, passed_over: [] })).toBeNull();
    render(ready);
    expect(byId('mirror-report')).toBeNull();
  });

  it('words every reason in the three languages', () => {
    const codes = ['permission', 'read_error', 'hidden', 'link', 'special', 'not_utf8', 'app_folder', 'too_deep', 'type_clash', 'name_taken', 'changed', 'being_written', 'blocked_path', 'aside_failed'];
    for (const lang of ['zh', 'en', 'ja'] as const) {
      const words = codes.map((reason) => reasonText(makeTr(lang), { path: 'p', side: 'source', reason, detail: 'EIO' }));
      expect(new Set(words).size).toBe(codes.length);
      for (const [i, w] of words.entries()) expect(w).not.toBe(codes[i]);
    }
  });

  it('says the drive seems unmounted and counts the last sync\'s skips', () => {
    render({ ...ready, source_online: false, source_seems_unmounted: true, skipped_unreadable: 1, passed_over: 4 });
    expect(byId('mirror-source-offline')).not.toBeNull();
    expect(byId('mirror-source-unmounted')?.textContent).toBe('主目录所在的磁盘似乎没有挂载');
    expect(byId('mirror-last-skips')?.textContent).toBe('上次同步：1 个无法读取、4 项未同步。');
    expect(byId('mirror-sync-up')?.disabled).toBe(true);
  });
});

describe('the reveal link in a browser', () => {
  it.each([
    ['cannot show a folder', false, 0, true],
    ['runs beside a core that can', true, 1, false],
  ])('says so when the browser %s', async (_name, canReveal, reveals, refused) => {
    const core = installFakeCore({ 'browser:files|places': () => ({ home: '/home/u', can_reveal: canReveal }) });
    const revealed: string[] = [];
    render(ready, null, '/media/u/NAS/thesis', null, (path) => revealed.push(path));
    expect(byId('mirror-reveal-refused')).toBeNull();
    await act(async () => byId('mirror-reveal')!.click());
    await settle(() => expect(core.callsOf('browser:files|places')).toHaveLength(1));
    await settle(() => expect(revealed).toHaveLength(reveals));
    expect(byId('mirror-reveal-refused') !== null).toBe(refused);
    if (refused) {
      expect(byId('mirror-reveal-refused')!.textContent).toContain('浏览器里无法打开本机文件夹');
      expect(byId('mirror-reveal')!.getAttribute('aria-describedby')).toBe('mirror-reveal-refused');
    } else {
      expect(revealed).toEqual([ready.local_mirror_dir]);
    }
  });
});
