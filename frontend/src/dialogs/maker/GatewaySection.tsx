// Advanced mode: which gateway of the maker's service the account and the built-in compute use.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { client } from '../../core/client';
import type { LocalAuthStatus } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import type { BannerMessage } from './Banner';
import { coreErrorText, gatewayRegionText } from './coreTexts';
import type { AuthStatusView } from './makerLogic';
import { INPUT, SECONDARY } from './styles';

// The chips' values; the global base is the build's, as the status reports it in automatic mode.
const LOCAL_TUNNEL = 'http://127.0.0.1:8787';

interface Props {
  status: AuthStatusView | null;
  field: string;
  onField: (value: string) => void;
  globalBase: string;
  onStatusChanged: (status: LocalAuthStatus) => void;
  onMessage: (message: BannerMessage) => void;
}

export function GatewaySection({ status, field, onField, globalBase, onStatusChanged, onMessage }: Props) {
  const { tr, lang } = useLang();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const current = gatewayRegionText(status, lang) || status?.api_base_url || tr('自动按 IP 分配', 'Auto Geo-IP', 'IP で自動割り当て');
  const chips = [
    { label: tr('智能双线 · 按访问 IP 自动分配', 'Auto dual-route by Geo-IP', 'IP に応じて自動で経路を選択'), value: 'auto' },
    { label: tr('官方主网关 · Cloudflare 节点', 'Primary · Cloudflare Edge', '公式メインゲートウェイ · Cloudflare'), value: globalBase },
    { label: tr('本机隧道测试', 'Local Dev Tunnel', 'ローカルトンネル（テスト）'), value: LOCAL_TUNNEL },
  ];

  const save = () => {
    setBusy(true);
    client
      .authSetApiBaseUrl({ url: field.trim() || 'auto' })
      .then((next) => {
        onStatusChanged(next as LocalAuthStatus);
        if (next.gateway_mode === 'manual') {
          const base = next.api_base_url ?? '';
          onMessage({ kind: 'ok', text: tr(`已手动指定网关为：${base}`, `Gateway set manually to: ${base}`, `ゲートウェイを手動で指定しました：${base}`) });
        } else {
          const label = gatewayRegionText(next, lang) || next.api_base_url || '';
          onMessage({ kind: 'ok', text: tr(`已启用按访问 IP 自动分配（${label}）`, `Auto Geo-IP routing enabled (${label})`, `IP による自動割り当てを有効にしました（${label}）`) });
        }
      })
      .catch((reason: unknown) => onMessage({ kind: 'err', text: coreErrorText(reason, lang) }))
      .finally(() => setBusy(false));
  };

  return (
    <section className="rounded-xl border p-3" style={{ borderColor: 'var(--pm-border)' }} data-testid="gateway-section">
      <button type="button" className="flex w-full items-center gap-1.5 text-left text-xs font-semibold text-[var(--pm-text-secondary)]" onClick={() => setOpen((v) => !v)} aria-expanded={open}>
        {open ? <ChevronDown className="h-3.5 w-3.5" aria-hidden /> : <ChevronRight className="h-3.5 w-3.5" aria-hidden />}
        {tr(`高级：内置算力与授权网关（当前：${current}）`, `Advanced: Cloud Gateway (${current})`, `上級設定：内蔵 AI と認証ゲートウェイ（現在：${current}）`)}
      </button>
      {open && (
        <div className="mt-3 space-y-2">
          <div className="flex flex-wrap gap-1.5">
            {chips.map((chip) => {
              const on = field.trim() === chip.value;
              return (
                <button
                  type="button"
                  key={chip.value}
                  onClick={() => onField(chip.value)}
                  aria-pressed={on}
                  className="rounded-full border px-2.5 py-1 text-[11px]"
                  style={{
                    borderColor: on ? 'var(--pm-accent)' : 'var(--pm-border-strong)',
                    background: on ? 'var(--pm-accent-soft)' : 'transparent',
                    color: 'var(--pm-text)',
                  }}
                >
                  {chip.label}
                </button>
              );
            })}
          </div>
          <div className="flex gap-2">
            <input className={INPUT} value={field} onChange={(e) => onField(e.target.value)} placeholder={`auto / ${globalBase}`} data-testid="gateway-field" />
            <button type="button" className={SECONDARY} disabled={busy} onClick={save} data-testid="gateway-save">
              {tr('保存设置', 'Save', '保存')}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
