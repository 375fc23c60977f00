// The four-step welcome guide: sign-in first, then a short tour of the workbench.
import { Check, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { client } from '../../core/client';
import { EDITION, tagline } from '../../core/edition';
import type { LocalAuthStatus } from '../../frame/types';
import { Dialog, DIALOG_OVERLAY_CLASS } from '../../components/Dialog';
import { useLang } from '../../hooks/useLang';
import { Banner } from './Banner';
import { coreErrorText } from './coreTexts';
import { looksLikeEmail } from './makerLogic';
import { INPUT, LABEL, PRIMARY, SECONDARY } from './styles';
import { useOtpForm } from './useOtpForm';

export interface OnboardingGuideProps {
  open: boolean;
  authStatus: LocalAuthStatus | null;
  casesCount: number;
  onAuthStatusChanged: (status: LocalAuthStatus) => void;
  onComplete: (how: 'close' | 'create_case') => void;
}

function Card({ title, body }: { title: string; body: string }) {
  return (
    <div className="rounded-xl border p-3" style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-canvas)' }}>
      <div className="text-sm font-semibold">{title}</div>
      <p className="mt-1 text-xs leading-relaxed text-[var(--pm-text-secondary)]">{body}</p>
    </div>
  );
}

// The guide is drawn above the other dialogs.
const ABOVE_OTHER_DIALOGS = DIALOG_OVERLAY_CLASS.replace('z-[300]', 'z-[400]');

export function OnboardingGuide({ open, authStatus, casesCount, onAuthStatusChanged, onComplete }: OnboardingGuideProps) {
  const { tr, lang, brandTitle, languages, setLang } = useLang();
  const form = useOtpForm();
  const { email, setEmail, code, setCode, codeSent, setCodeSent, countdown, setCountdown, busy, setBusy, message, setMessage } = form;
  const [step, setStep] = useState(0);
  const emailRef = useRef<HTMLInputElement>(null);
  const codeRef = useRef<HTMLInputElement>(null);
  const loggedIn = authStatus?.logged_in === true;

  useEffect(() => {
    if (!open) return;
    setStep(0);
    setMessage(null);
    if (!email && authStatus?.email) setEmail(authStatus.email);
    if (!loggedIn) {
      const timer = setTimeout(() => emailRef.current?.focus(), 60);
      return () => clearTimeout(timer);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const sendCode = () => {
    const address = email.trim();
    if (!looksLikeEmail(address)) {
      setMessage({ kind: 'err', text: tr('请输入有效的电子邮箱地址', 'Please enter a valid email address', '有効なメールアドレスを入力してください') });
      return;
    }
    setBusy(true);
    setMessage(null);
    client
      .authSendOtp({ email: address, apiBaseUrl: null })
      .then((reply) => {
        setCodeSent(true);
        setCountdown(60);
        const text =
          reply.message
            ? reply.message
            : tr('6 位验证码已发送至您的邮箱，请查收并填入下方', '6-digit verification code sent to your inbox', '6 桁の確認コードをメールに送信しました。下に入力してください');
        setMessage({ kind: 'ok', text });
        setTimeout(() => codeRef.current?.focus(), 50);
      })
      .catch((reason: unknown) => setMessage({ kind: 'err', text: coreErrorText(reason, lang) }))
      .finally(() => setBusy(false));
  };

  const verify = () => {
    const token = code.trim();
    if (token.length < 4) {
      setMessage({ kind: 'err', text: tr('请输入邮箱收到的 6 位数字验证码', 'Please enter the 6-digit verification code', 'メールに届いた 6 桁の数字コードを入力してください') });
      return;
    }
    setBusy(true);
    client
      .authVerifyOtp({ email: email.trim(), token, apiBaseUrl: null })
      .then((next) => {
        onAuthStatusChanged(next);
        setCode('');
        setMessage({
          kind: 'ok',
          text: tr(
            '登录成功！官方内置学术算力已就绪，点击右下角「下一步」了解 3 个核心操作即可开始学术精读与研究。',
            'Signed in! Built-in academic cloud compute is ready. Click Next to view the 3-step quick tour.',
            'サインインしました！公式の内蔵学術 AI が使えます。「次へ」で 3 つの基本操作をご覧ください。',
          ),
        });
      })
      .catch((reason: unknown) => setMessage({ kind: 'err', text: coreErrorText(reason, lang) }))
      .finally(() => setBusy(false));
  };

  const steps = [
    tr('1. 邮箱登录', '1. Sign In', '1. メールでサインイン'),
    tr('2. 新建课题与导入文献', '2. Create & Import', '2. 課題作成と文献取り込み'),
    tr('3. 双栏精读与溯源对话', '3. Read & Cite', '3. 2 ペイン精読と出典付き対話'),
    tr('4. 双盲脱敏与外部 AI', '4. Ethics & MCP', '4. 匿名化と外部 AI'),
  ];

  const title = tr(`欢迎使用 ${brandTitle} · ${tagline(EDITION, lang)}`, `Welcome to ${brandTitle} · ${tagline(EDITION, lang)}`, `${brandTitle} へようこそ · ${tagline(EDITION, lang)}`);

  return (
    <Dialog open={open} onClose={() => onComplete('close')} overlayClassName={ABOVE_OTHER_DIALOGS} className="flex max-h-[92vh] w-[min(720px,95vw)] flex-col overflow-hidden rounded-2xl border shadow-2xl outline-none" testId="onboarding-guide" label={title}>
      <div className="flex min-h-0 flex-1 flex-col" style={{ background: 'var(--pm-surface)', borderColor: 'var(--pm-border)', color: 'var(--pm-text)' }}>
        <header className="flex items-start gap-3 border-b px-5 py-4" style={{ borderColor: 'var(--pm-border)' }}>
          <img src="/favicon.svg" alt="" className="h-9 w-9 shrink-0 rounded-lg" onError={(e) => (e.currentTarget.style.display = 'none')} />
          <div className="min-w-0 flex-1">
            <h2 className="text-base font-semibold">{title}</h2>
            <p className="mt-0.5 text-xs text-[var(--pm-text-secondary)]">
              {tr(
                '1 分钟完成账号激活并建立首个学术课题库（后续可在底栏「模式」随时重看）',
                '1-minute setup & academic workspace tour (re-open anytime from the bottom status bar)',
                '1 分でアカウント有効化と最初の研究課題の作成（後から下部ステータスバーでいつでも再表示）',
              )}
            </p>
          </div>
          <div className="flex shrink-0 items-center gap-1" role="group" aria-label={tr('界面语言', 'Interface language', '表示言語')}>
            {languages.map((l) => (
              <button
                type="button"
                key={l.id}
                onClick={() => setLang(l.id)}
                aria-pressed={lang === l.id}
                className="rounded px-1.5 py-0.5 text-[11px]"
                style={{ background: lang === l.id ? 'var(--pm-accent-soft)' : 'transparent', color: 'var(--pm-text)' }}
              >
                {l.short}
              </button>
            ))}
          </div>
          <button type="button" onClick={() => onComplete('close')} title={tr('关闭引导', 'Close guide', 'ガイドを閉じる')} aria-label={tr('关闭引导', 'Close guide', 'ガイドを閉じる')} className="rounded p-1 hover:bg-[var(--pm-accent-soft)]" data-testid="onboarding-close">
            <X className="h-4 w-4" aria-hidden />
          </button>
        </header>
        <nav className="flex gap-1.5 border-b px-5 py-2" style={{ borderColor: 'var(--pm-border)' }}>
          {steps.map((label, i) => {
            const done = i < step || (i === 0 && loggedIn);
            const current = i === step;
            return (
              <button
                type="button"
                key={label}
                onClick={() => {
                  setStep(i);
                  setMessage(null);
                }}
                aria-current={current ? 'step' : undefined}
                className="flex items-center gap-1 rounded-full border px-2.5 py-1 text-[11px]"
                style={{
                  borderColor: current ? 'var(--pm-accent)' : 'var(--pm-border)',
                  background: current ? 'var(--pm-accent-soft)' : 'transparent',
                  color: done || current ? 'var(--pm-text)' : 'var(--pm-text-secondary)',
                }}
              >
                {done && <Check className="h-3 w-3" style={{ color: 'var(--pm-ok)' }} aria-hidden />}
                {label}
              </button>
            );
          })}
        </nav>
        <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
          <Banner message={message} onClose={() => setMessage(null)} />
          {step === 0 && (
            <>
              <h3 className="text-sm font-semibold">{tr('填写邮箱收取 6 位验证码完成登录', 'Sign in with your email & 6-digit verification code', 'メールで 6 桁の確認コードを受け取りサインイン')}</h3>
              {loggedIn ? (
                <div className="rounded-xl border px-3 py-2 text-sm" style={{ borderColor: 'var(--pm-ok)', background: 'var(--pm-ok-bg)', color: 'var(--pm-ok)' }} data-testid="onboarding-signed-in">
                  {tr('账号已登录并就绪：', 'Signed in & ready: ', 'サインイン済み・準備完了：')}
                  {authStatus?.email ?? ''}
                </div>
              ) : (
                <form
                  className="space-y-3"
                  noValidate
                  onSubmit={(event) => {
                    event.preventDefault();
                    if (codeSent) verify();
                    else sendCode();
                  }}
                >
                  <label className="block">
                    <span className={LABEL}>{tr('常用电子邮箱', 'Email Address', 'メールアドレス')}</span>
                    <div className="flex gap-2">
                      <input ref={emailRef} className={INPUT} type="email" value={email} onChange={(e) => setEmail(e.target.value)} placeholder="scholar@university.edu" data-testid="onboarding-email" />
                      <button type="button" className={SECONDARY} disabled={busy || countdown > 0} onClick={sendCode} data-testid="onboarding-send-code">
                        {countdown > 0 ? `${countdown}s` : codeSent ? tr('重新发送', 'Resend', '再送信') : tr('获取验证码', 'Send Code', 'コードを取得')}
                      </button>
                    </div>
                  </label>
                  {codeSent && (
                    <label className="block">
                      <span className={LABEL}>{tr('邮箱收到的 6 位数字验证码', '6-Digit Verification Code', 'メールに届いた 6 桁の数字コード')}</span>
                      <div className="flex gap-2">
                        <input ref={codeRef} className={INPUT} inputMode="numeric" maxLength={8} value={code} onChange={(e) => setCode(e.target.value)} placeholder="123456" data-testid="onboarding-code" />
                        <button type="submit" className={PRIMARY} disabled={busy} data-testid="onboarding-verify">
                          {tr('验证并激活账号', 'Verify & Sign In', '確認して有効化')}
                        </button>
                      </div>
                    </label>
                  )}
                </form>
              )}
              <p className="text-xs font-medium text-[var(--pm-text-secondary)]">{tr('认识主界面左下角的两个常用入口：', 'Two everyday buttons at the bottom-left of the sidebar:', 'サイドバー左下のよく使う 2 つの入口：')}</p>
              <div className="grid grid-cols-2 gap-2">
                <Card title={tr('左下角「账号中心」', 'Bottom-Left: Account Center', '左下「アカウントセンター」')} body={tr('登录、同步账号，并填写导出时自动署名的学者名片。', 'Sign in, sync your account and fill in the scholar card signed into exports.', 'サインイン・同期と、書き出し時に署名される研究者カードの設定。')} />
                <Card
                  title={tr('左下角「工作台设置」', 'Bottom-Left: Workbench Settings', '左下「ワークベンチ設定」')}
                  body={tr(
                    '切换算力通道（官方内置学术算力 / 自带 API Key / 本机离线模型）、管理本地文献库路径，以及一键配置连接外部 AI（MCP）。',
                    'Switch compute channels (Built-in Academic Cloud / BYOK / Local Offline), manage local literature vault path, and connect external AI via MCP.',
                    '計算経路の切り替え（公式内蔵 AI / 自前の API キー / ローカルモデル）、文献ライブラリの場所の管理、外部 AI（MCP）との接続設定。',
                  )}
                />
              </div>
            </>
          )}
          {step === 1 && (
            <>
              <h3 className="text-sm font-semibold">{tr('第 2 步 · 新建研究课题并拖入全格式学术文献', 'Step 2 · Create a Research Project & Drop Any Literature Format', 'ステップ 2 · 研究課題を作成し、あらゆる形式の文献を取り込む')}</h3>
              <Card title={tr('① 左上角「+ 新建课题」', "① Top-Left '+ New Project'", '① 左上「+ 新規課題」')} body={tr('填写课题名称，选择六种学科视角之一与 GB/T 7714、APA 7th、CLSCI、IEEE、BibTeX 五种引注格式，并可绑定文件夹自动增量扫描。', 'Name the project, pick one of six discipline lenses and one of five citation styles (GB/T 7714, APA 7th, CLSCI, IEEE, BibTeX), and optionally bind a folder for incremental scans.', '課題名を入力し、6 つの学問分野の視点と 5 つの引用形式（GB/T 7714、APA 7th、CLSCI、IEEE、BibTeX）から選び、フォルダを紐付けて差分スキャンもできます。')} />
              <Card title={tr('② 右上角「导入文献」或直接拖拽', "② Top-Right 'Import' or Drag & Drop", '② 右上「文献を取り込む」またはドラッグ＆ドロップ')} body={tr('支持 PDF、Word、Excel、PPT、图片、网页与压缩包，入库后即可检索与引用。', 'PDF, Word, Excel, PowerPoint, images, web pages and archives are read in and become searchable and citable.', 'PDF、Word、Excel、PowerPoint、画像、Web ページ、圧縮ファイルに対応し、取り込み後すぐ検索・引用できます。')} />
            </>
          )}
          {step === 2 && (
            <>
              <h3 className="text-sm font-semibold">{tr('第 3 步 · 双栏公式精读、引注防幻觉与费曼伴学', 'Step 3 · Dual-Pane Formula Reader, Citation Gate & Feynman Study', 'ステップ 3 · 2 ペイン数式精読・引用ゲート・ファインマン学習')}</h3>
              <Card title={tr('双栏精读与划词引注', 'Dual-Pane Reader & Cite', '2 ペイン精読と選択引用')} body={tr('原文与转写并排对照，选中文字即可生成带页码的引注。', 'Original and transcript side by side; select text to cite it with its page.', '原文と書き起こしを並べて表示し、選択した文をページ付きで引用できます。')} />
              <Card title={tr('引注防伪与待核零幻觉', 'Citation Gate & Pending QC', '引用ゲートと要確認キュー')} body={tr('每条回答都回溯到原文页面，低置信内容进入待核队列。', 'Every answer traces back to source pages; low-confidence items wait in the review queue.', 'すべての回答は原文ページにたどれ、確信度の低い内容は確認待ちに入ります。')} />
              <Card title={tr('溯源综述与费曼闪卡', 'Synthesis & Feynman Cards', '出典付き総説とファインマンカード')} body={tr('一键生成带出处的文献综述和自测闪卡。', 'Generate sourced literature reviews and self-test cards in one step.', '出典付きの文献総説と自己テスト用カードをワンクリックで作成します。')} />
            </>
          )}
          {step === 3 && (
            <>
              <h3 className="text-sm font-semibold">{tr('第 4 步 · 文献原稿 100% 本地留存 · 双盲与伦理脱敏连接外部 AI', 'Step 4 · 100% Local Vault · Blind-Review & Ethics Redaction for External AI', 'ステップ 4 · 原稿は 100% ローカル保存 · 匿名化して外部 AI と接続')}</h3>
              <Card title={tr('不建云端文献库，手稿永留本机', 'Zero Cloud Manuscript Retention', 'クラウドに原稿を保存しません')} body={tr('文献库与数据库只保存在本机，保密课题完全离线。', 'The library and its database stay on this computer; confidential projects stay fully offline.', '文献ライブラリとデータベースはこの端末にのみ保存され、機密課題は完全にオフラインです。')} />
              <Card title={tr('双盲/伦理脱敏 × 一键挂载外部 AI (MCP)', 'Blind/IRB Redaction × 1-Click MCP', '匿名化 × ワンクリックで外部 AI（MCP）')} body={tr('先脱敏再开放给外部 AI 客户端，只读访问，可随时关闭。', 'Redact first, then open projects read-only to outside AI clients; close them any time.', '匿名化してから外部 AI クライアントに読み取り専用で公開し、いつでも閉じられます。')} />
            </>
          )}
        </div>
        <footer className="flex items-center justify-between gap-2 border-t px-5 py-3" style={{ borderColor: 'var(--pm-border)' }}>
          {step === 0 ? (
            <button type="button" className="text-xs text-[var(--pm-text-secondary)] underline-offset-2 hover:underline" onClick={() => setStep(1)} data-testid="onboarding-skip">
              {loggedIn ? tr('跳过引导，直接进入工作台', 'Skip guide', 'ガイドをスキップ') : tr('暂不登录，先看 30 秒操作介绍 →', 'Skip sign-in & view tour →', '今はサインインせず 30 秒の紹介を見る →')}
            </button>
          ) : (
            <button type="button" className="text-xs text-[var(--pm-text-secondary)] hover:underline" onClick={() => setStep((s) => s - 1)}>
              {tr('← 上一步', '← Back', '← 戻る')}
            </button>
          )}
          <div className="flex gap-2">
            {step < 3 && (
              <button type="button" className={step === 0 && !loggedIn ? SECONDARY : PRIMARY} onClick={() => setStep((s) => s + 1)} data-testid="onboarding-next">
                {step === 0 && loggedIn ? tr('下一步：新建课题与导入文献', 'Next: Create Project & Import', '次へ：課題作成と文献取り込み') : tr('下一步', 'Next', '次へ')}
              </button>
            )}
            {step === 3 && casesCount > 0 && (
              <>
                <button type="button" className={SECONDARY} onClick={() => onComplete('close')} data-testid="onboarding-enter">
                  {tr('进入工作台', 'Enter Workbench', 'ワークベンチへ')}
                </button>
                <button type="button" className={PRIMARY} onClick={() => onComplete('close')} data-testid="onboarding-finish">
                  {tr('完成引导 · 开始学术研究', 'Finish & Start Research', 'ガイド完了 · 研究を始める')}
                </button>
              </>
            )}
            {step === 3 && casesCount === 0 && (
              <button type="button" className={PRIMARY} onClick={() => onComplete('create_case')} data-testid="onboarding-finish">
                {tr('完成引导 · 新建第一个研究课题', 'Finish & Create First Research Project', 'ガイド完了 · 最初の研究課題を作成')}
              </button>
            )}
          </div>
        </footer>
      </div>
    </Dialog>
  );
}
