// The update pill among the project-bar controls, shown while an update is available: a pulsing
// dot and the new version, or while installing a spinner and the progress. A click opens the
// update dialog.
import { Loader2 } from 'lucide-react';
import type { OtaProgressEvent } from '../core/client';
import { barWidth } from '../dialogs/maker/makerLogic';
import { useLang } from '../hooks/useLang';
import type { UpdateCheckResult } from './types';

interface Props {
  updateInfo: UpdateCheckResult | null;
  installing: boolean;
  progress: OtaProgressEvent | null;
  onOpen: () => void;
}

export function UpdateBadge({ updateInfo, installing, progress, onOpen }: Props) {
  const { tr } = useLang();
  if (updateInfo?.update_available !== true) return null;
  const latest = updateInfo.latest_version ?? '';
  const percent = Math.round(progress?.percent ?? 0);
  const title = installing
    ? tr(`正在下载安装 v${latest}（${percent}%），点击查看详情`, `Installing v${latest} (${percent}%) — click for details`, `v${latest} をインストール中（${percent}%）— クリックで詳細`)
    : tr(`发现新版本 v${latest}，点击更新并重启`, `Update available (v${latest}) — click to update`, `新しいバージョン v${latest} があります。クリックで更新して再起動`);
  return (
    <button
      type="button"
      onClick={onOpen}
      title={title}
      data-testid="update-badge"
      className="relative inline-flex shrink-0 items-center gap-1.5 overflow-hidden rounded-full border px-2.5 py-1 text-[11px] font-semibold"
      style={{ color: 'var(--pm-ota)', background: 'var(--pm-ota-bg)', borderColor: 'var(--pm-ota-border)' }}
    >
      {installing && <span className="absolute inset-y-0 left-0 opacity-20" style={{ width: `${barWidth(progress?.percent, 4)}%`, background: 'var(--pm-ota)' }} aria-hidden />}
      {installing ? <Loader2 className="relative h-3 w-3 animate-spin" aria-hidden /> : <span className="relative h-1.5 w-1.5 animate-pulse rounded-full" style={{ background: 'var(--pm-ota)' }} aria-hidden />}
      <span className="relative">
        {installing ? tr(`更新中 ${percent}%`, `Updating ${percent}%`, `更新中 ${percent}%`) : tr(`点击更新 · v${latest}`, `Update · v${latest}`, `更新 · v${latest}`)}
      </span>
    </button>
  );
}
