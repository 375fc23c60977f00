// The account center: sign-in with an e-mailed code, sync and sign-out, the scholar card, and in
// advanced mode the choice of the service gateway.
import { LogOut, RefreshCw, UserRound, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { client } from '../../core/client';
import type { PublicSettings } from '../../core/settingsTypes';
import type { LocalAuthStatus } from '../../frame/types';
import { Dialog } from '../../components/Dialog';
import { useLang } from '../../hooks/useLang';
import { Banner } from './Banner';
import { coreErrorText } from './coreTexts';
import { apiBaseUrlFor, gatewayFieldFrom, looksLikeEmail, type AuthStatusView } from './makerLogic';
import { GatewaySection } from './GatewaySection';
import { ScholarCardForm } from './ScholarCardForm';
import { INPUT, LABEL, PANEL, PANEL_STYLE, PRIMARY, SECONDARY } from './styles';
import { useOtpForm } from './useOtpForm';

export interface AccountDialogProps {
  openModal: boolean;
  authStatus: LocalAuthStatus | null;
  settings: PublicSettings | null;
  onSettingsSaved: (next: PublicSettings) => void;
  onClose: () => void;
  onStatusChanged: (status: LocalAuthStatus) => void;
}

// The build's default global gateway, shown until a status names the one in effect.
const DEFAULT_GLOBAL_GATEWAY = 'https://gateway.vantrel.invalid';

export function AccountDialog({ openModal, authStatus, settings, onSettingsSaved, onClose, onStatusChanged }: AccountDialogProps) {
  const { tr, lang } = useLang();
  const status = authStatus as AuthStatusView | null;
  const form = useOtpForm();
  const { email, setEmail, code, setCode, codeSent, setCodeSent, countdown, setCountdown, busy, setBusy, message, setMessage } = form;
  const [tab, setTab] = useState<'overview' | 'lawyer'>('overview');
  const [gatewayField, setGatewayField] = useState(() => gatewayFieldFrom(status));
  const [openSeq, setOpenSeq] = useState(0);
  // The built-in global base, as the status names it while automatic with no detection.
  const globalBase = useRef('');
  if (!globalBase.current && status?.gateway_mode === 'auto' && typeof status.api_base_url === 'string') globalBase.current = status.api_base_url;

  useEffect(() => {
    if (!openModal) return;
    setOpenSeq((n) => n + 1);
    if (!email && status?.email) setEmail(status.email);
    // Only on opening: the fields are refilled each time the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openModal]);

  useEffect(() => {
    if (openModal) setGatewayField(gatewayFieldFrom(status));
  }, [openModal, status]);

  const loggedIn = status?.logged_in === true;
  const override = apiBaseUrlFor(gatewayField);
  // A code request or a refused verification may have changed the stored gateway choice (a base in
  // the field pins it, "auto" frees it): the status is read again so the gateway line tells it.
  const refreshStatus = () => {
    client
      .getAuthStatus()
      .then(onStatusChanged)
      .catch(() => {});
  };

  const sendCode = () => {
    const address = email.trim();
    if (!looksLikeEmail(address)) {
      setMessage({ kind: 'err', text: tr('请输入有效的电子邮箱地址。', 'Please enter a valid email address.', '有効なメールアドレスを入力してください。') });
      return;
    }
    setBusy(true);
    setMessage(null);
    client
      .authSendOtp({ email: address, apiBaseUrl: override })
      .then((reply) => {
        setCodeSent(true);
        setCountdown(60);
        const text = reply.message ? reply.message : tr('验证码已发送，请查收邮箱。', 'Verification code sent to your inbox.', '確認コードを送信しました。メールをご確認ください。');
        setMessage({ kind: 'ok', text });
      })
      .catch((reason: unknown) => setMessage({ kind: 'err', text: coreErrorText(reason, lang) }))
      .finally(() => {
        setBusy(false);
        refreshStatus();
      });
  };

  const verify = () => {
    const token = code.trim();
    if (!token) {
      setMessage({ kind: 'err', text: tr('请输入邮箱收到的 6 位验证码。', 'Enter the 6-digit verification code.', 'メールに届いた 6 桁の確認コードを入力してください。') });
      return;
    }
    setBusy(true);
    client
      .authVerifyOtp({ email: email.trim(), token, apiBaseUrl: override })
      .then((next) => {
        onStatusChanged(next);
        setCode('');
        setCodeSent(false);
        setMessage({ kind: 'ok', text: tr('登录成功，账号已就绪。', 'Signed in — your account is ready.', 'サインインしました。アカウントの準備ができました。') });
      })
      .catch((reason: unknown) => {
        setMessage({ kind: 'err', text: coreErrorText(reason, lang) });
        refreshStatus();
      })
      .finally(() => setBusy(false));
  };

  const sync = () => {
    setBusy(true);
    client
      .authSyncAccount()
      .then((next) => {
        onStatusChanged(next);
        setMessage({ kind: 'ok', text: tr('账号状态已同步。', 'Account synced.', 'アカウントを同期しました。') });
      })
      .catch((reason: unknown) => setMessage({ kind: 'err', text: coreErrorText(reason, lang) }))
      .finally(() => setBusy(false));
  };

  const logout = () => {
    setBusy(true);
    client
      .authLogout()
      .then((next) => {
        onStatusChanged(next);
        setMessage({ kind: 'ok', text: tr('已退出当前账号并清除本地会话令牌。', 'Signed out and cleared local session token.', 'サインアウトし、この端末のセッショントークンを消去しました。') });
      })
      .catch((reason: unknown) => setMessage({ kind: 'err', text: coreErrorText(reason, lang) }))
      .finally(() => setBusy(false));
  };

  const tabButton = (id: 'overview' | 'lawyer', label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === id}
      onClick={() => setTab(id)}
      className="border-b-2 px-1 pb-1.5 text-sm"
      style={{ borderColor: tab === id ? 'var(--pm-accent)' : 'transparent', color: tab === id ? 'var(--pm-text)' : 'var(--pm-text-secondary)' }}
      data-testid={`account-tab-${id}`}
    >
      {label}
    </button>
  );

  return (
    <Dialog open={openModal} onClose={onClose} className={PANEL} testId="account-dialog" label={tr('账号中心', 'Account Center', 'アカウントセンター')}>
      <div style={PANEL_STYLE} className="flex min-h-0 flex-1 flex-col">
        <header className="flex items-center justify-between border-b px-5 py-3" style={{ borderColor: 'var(--pm-border)' }}>
          <h2 className="text-base font-semibold">{tr('账号中心', 'Account Center', 'アカウントセンター')}</h2>
          <button type="button" onClick={onClose} aria-label={tr('关闭', 'Close', '閉じる')} className="rounded p-1 hover:bg-[var(--pm-accent-soft)]">
            <X className="h-4 w-4" aria-hidden />
          </button>
        </header>
        <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
          <div className="flex items-center gap-3 rounded-xl border px-3 py-2.5" style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-canvas)' }} data-testid="account-status">
            <UserRound className="h-5 w-5 shrink-0 text-[var(--pm-text-secondary)]" aria-hidden />
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm font-medium" data-testid="account-email">
                {loggedIn ? (status?.email ?? tr('已登录', 'Signed in', 'サインイン済み')) : tr('未登录', 'Not signed in', '未サインイン')}
              </div>
            </div>
            {loggedIn && (
              <>
                <button type="button" className={SECONDARY} disabled={busy} onClick={sync} data-testid="account-sync">
                  <RefreshCw className={`h-3.5 w-3.5 ${busy ? 'animate-spin' : ''}`} aria-hidden />
                  {tr('同步', 'Sync', '同期')}
                </button>
                <button type="button" className={SECONDARY} disabled={busy} onClick={logout} data-testid="account-logout">
                  <LogOut className="h-3.5 w-3.5" aria-hidden />
                  {tr('退出', 'Sign Out', 'サインアウト')}
                </button>
              </>
            )}
          </div>
          <Banner message={message} onClose={() => setMessage(null)} />
          <div role="tablist" className="flex gap-4 border-b" style={{ borderColor: 'var(--pm-border)' }}>
            {tabButton('overview', tr('账号与登录', 'Account & Sign-in', 'アカウントとサインイン'))}
            {tabButton('lawyer', tr('学者名片', 'Scholar Card', '研究者カード'))}
          </div>
          {tab === 'overview' && !loggedIn && (
            <form
              className="space-y-3"
              noValidate
              onSubmit={(event) => {
                event.preventDefault();
                if (codeSent) verify();
                else sendCode();
              }}
            >
              <h3 className="text-sm font-semibold">{tr('邮箱验证码登录 / 注册', 'Email OTP Sign In / Sign Up', 'メール確認コードでサインイン / 登録')}</h3>
              <label className="block">
                <span className={LABEL}>{tr('学术 / 教育 / 个人邮箱', 'Academic (.edu) / Personal Email', '学術 / 教育機関 / 個人のメール')}</span>
                <input className={INPUT} type="email" required value={email} onChange={(e) => setEmail(e.target.value)} placeholder="scholar@university.edu" data-testid="account-email-input" />
              </label>
              {codeSent && (
                <label className="block">
                  <span className={LABEL}>{tr('6 位邮箱验证码', '6-Digit Code', '6 桁の確認コード')}</span>
                  <input
                    className={INPUT}
                    inputMode="numeric"
                    autoFocus
                    value={code}
                    onChange={(e) => setCode(e.target.value)}
                    placeholder={tr('输入邮件中的数字验证码', 'Enter 6-digit code', 'メールに記載の数字コードを入力')}
                    data-testid="account-code-input"
                  />
                </label>
              )}
              <div className="flex gap-2">
                {!codeSent ? (
                  <button type="submit" className={PRIMARY} disabled={busy} data-testid="account-send-code">
                    {tr('发送验证码', 'Send Code', 'コードを送信')}
                  </button>
                ) : (
                  <>
                    <button type="submit" className={PRIMARY} disabled={busy} data-testid="account-verify">
                      {tr('验证并登录', 'Verify & Sign In', '確認してサインイン')}
                    </button>
                    <button type="button" className={SECONDARY} disabled={busy || countdown > 0} onClick={sendCode} data-testid="account-resend">
                      {countdown > 0 ? `${countdown}s` : tr('重发', 'Resend', '再送信')}
                    </button>
                  </>
                )}
              </div>
            </form>
          )}
          {tab === 'overview' && loggedIn && (
            <p className="text-xs text-[var(--pm-text-secondary)]">
              {tr('账号已登录，官方内置学术算力可直接使用。', 'You are signed in; the built-in academic compute is ready to use.', 'サインイン済みです。公式の内蔵学術 AI をそのまま使えます。')}
            </p>
          )}
          {tab === 'lawyer' && <ScholarCardForm settings={settings} openSeq={openSeq} onSaved={onSettingsSaved} onMessage={setMessage} />}
          {settings?.advanced_mode === true && (
            <GatewaySection status={status} field={gatewayField} onField={setGatewayField} globalBase={globalBase.current || DEFAULT_GLOBAL_GATEWAY} onStatusChanged={onStatusChanged} onMessage={setMessage} />
          )}
        </div>
      </div>
    </Dialog>
  );
}
