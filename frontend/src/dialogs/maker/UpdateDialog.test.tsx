// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OtaProgressEvent } from '../../core/client';
import { CoreError } from '../../core/coreError';
import { UpdateDialog, type UpdateDialogProps } from './UpdateDialog';
import type { UpdateCheckResult } from '../../frame/types';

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

// A whole answer of the update check, the fields a case names as given.
const checked = (over: Partial<UpdateCheckResult>): UpdateCheckResult => ({
  current_version: '',
  latest_version: null,
  update_available: false,
  force_update: false,
  release_notes: '',
  dmg_size_bytes: 0,
  published_at: null,
  gateway_used: '',
  prefer_cn_mirrors: false,
  manifest: null,
  checked_at: 0,
  ...over,
});
const upToDate = checked({ update_available: false, current_version: '0.1.2', latest_version: '0.1.2', force_update: false });
const offered = checked({ update_available: true, current_version: '0.1.2', latest_version: '0.2.0', force_update: false, manifest: {} });
const unreachable = (detail: string) =>
  new CoreError(`连接更新网关失败 (x): ${detail}`, 'updater.gateway_unreachable', { gateway: 'x', detail });
const byId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;

function render(props: Partial<UpdateDialogProps>) {
  const all: UpdateDialogProps = {
    open: true,
    updateInfo: null,
    checking: false,
    checkError: null,
    installing: false,
    progress: null,
    actionError: null,
    onStartUpdate: () => {},
    onRecheck: () => {},
    onClose: () => {},
    ...props,
  };
  act(() => root.render(<UpdateDialog {...all} />));
}

describe('UpdateDialog', () => {
  it('says a failed check failed, never that the version is current', () => {
    const cases: { props: Partial<UpdateDialogProps>; shown: string; hidden: string[] }[] = [
      { props: { updateInfo: null, checkError: unreachable('Could not resolve host') }, shown: 'update-check-failed', hidden: ['update-up-to-date'] },
      { props: { updateInfo: upToDate, checkError: unreachable('timeout') }, shown: 'update-check-failed', hidden: ['update-up-to-date'] },
      { props: { updateInfo: upToDate }, shown: 'update-up-to-date', hidden: ['update-check-failed'] },
      { props: { updateInfo: null }, shown: 'update-not-checked', hidden: ['update-up-to-date', 'update-check-failed'] },
      { props: { updateInfo: offered, checkError: 'x' }, shown: 'update-latest', hidden: ['update-up-to-date', 'update-check-failed'] },
    ];
    for (const c of cases) {
      render(c.props);
      expect(byId(c.shown), c.shown).not.toBeNull();
      for (const h of c.hidden) expect(byId(h), h).toBeNull();
      // The system's words first, the transport's own text only on the detail line after them.
      if (c.props.checkError instanceof CoreError && c.shown === 'update-check-failed') {
        const [head, detail] = (byId('update-error')?.textContent ?? '').split('\n');
        expect(head).toBe('连接更新网关失败（x）。');
        expect(detail).toBe(`详情：${c.props.checkError.fields.detail}`);
      }
    }
  });

  it('offers a cancel while the package is downloading, and a forced update no way out', () => {
    const onCancel = vi.fn();
    const progress: OtaProgressEvent = { stage: 'downloading', percent: 40, message: '正在下载更新包 (1.0 MB / 2.0 MB)…' };
    render({ updateInfo: offered, installing: true, progress, onCancelUpdate: onCancel });
    act(() => byId('update-cancel')!.click());
    expect(onCancel).toHaveBeenCalledTimes(1);
    render({ updateInfo: offered, installing: true, progress: { ...progress, stage: 'installing' }, onCancelUpdate: onCancel });
    expect(byId('update-cancel')).toBeNull();
    render({ updateInfo: { ...offered, force_update: true } });
    expect(byId('update-dismiss')).toBeNull();
    expect(byId('update-start')).not.toBeNull();
  });
});
