// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { makeTr } from '../../core/lang';
import { MirrorBox } from './MirrorBox';
import type { CaseMirrorStatus, CaseMirrorSyncResult, FolderBusy } from './mirrorTypes';
import { createNotice, syncBackNotice } from './useCaseMirror';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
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
};

function render(status: CaseMirrorStatus | null, busy: FolderBusy = null, folder = '/media/u/NAS/thesis') {
  act(() => {
    root.render(
      <MirrorBox
        status={status}
        folder={folder}
        busy={busy}
        notice={null}
        onSyncDown={() => {}}
        onSyncUp={() => {}}
        onRelease={() => {}}
        onRelocate={() => {}}
        onReveal={() => {}}
      />,
    );
  });
}

const byId = (id: string) => host.querySelector(`[data-testid="${id}"]`) as HTMLButtonElement | null;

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
