import { CircleCheck, Cpu, FolderOpen, Keyboard, Languages, Settings2, SlidersHorizontal, TriangleAlert } from 'lucide-react';
import type { ReadinessProject } from '../core/computeReadiness';
import { labelText, withValue } from '../core/labels';
import { EDITION, tagline } from '../core/edition';
import { langRecord } from '../core/lang';
import type { PublicSettings } from '../core/settingsTypes';
import { useLang } from '../hooks/useLang';
import { useRoutedReadiness } from '../hooks/useRoutedReadiness';
import { planName } from '../core/planNames';

interface WelcomePanelProps {
  settings: PublicSettings | null;
  /** The active project: the plan named is the one its calls would use, as the project bar names it. */
  activeCase?: ReadinessProject | null;
  onOpenComputeSettings: () => void;
  onOpenPalette: () => void;
  /** The start-up read failed (its reason is on the banner above): the card says so instead of waiting. */
  loadFailed?: boolean;
}

function Kbd({ children }: { children: string }) {
  return (
    <kbd
      className="rounded border px-1.5 py-px font-mono text-[10.5px] font-medium"
      style={{ borderColor: 'var(--pm-border-strong)', background: 'var(--pm-surface)', color: 'var(--pm-text-secondary)' }}
    >
      {children}
    </kbd>
  );
}

// The main panel while no view has a project to show: who we are, whether compute is ready, and
// what the workbench is set to.
export function WelcomePanel({ settings, activeCase = null, onOpenComputeSettings, onOpenPalette, loadFailed = false }: WelcomePanelProps) {
  const { tr, lang } = useLang();
  const looked = useRoutedReadiness(activeCase, settings, 'llm', lang);
  const routed = settings ? looked : null;
  // A plan on this machine or its network is ready only when its server answers.
  const answer = looked.look;
  const silentReason = routed?.profile
    ? tr(
        `「${labelText(planName(routed.profile, lang))}」的地址 ${routed.profile.base_url} 没有响应：请先启动该模型服务（如 Ollama / LM Studio），或在「设置 → 算力配置」改用其他方案。`,
        `"${labelText(planName(routed.profile, lang))}" does not answer at ${routed.profile.base_url}. Start its model server (such as Ollama or LM Studio) first, or choose another plan in Settings.`,
        `「${labelText(planName(routed.profile, lang))}」のアドレス ${routed.profile.base_url} が応答しません。モデルサーバー（Ollama / LM Studio など）を先に起動するか、「設定」で別のプランを選んでください。`,
      )
    : null;
  const readiness = routed && routed.ready && answer === 'silent' ? { ...routed, ready: false, reason: silentReason } : routed;
  const checking = Boolean(routed?.ready) && answer === 'checking';
  const ready = Boolean(readiness?.ready) && !checking;
  const activePlan = settings?.profiles.find((plan) => plan.id === settings.active_profile_id) ?? null;
  const shownPlan = readiness?.profile ?? activePlan;
  const mod = 'Ctrl';

  const rows = settings
    ? [
        { icon: Languages, label: tr('界面语言', 'Interface language', '表示言語'), value: langRecord(lang).nativeName, mono: false },
        {
          icon: Cpu,
          label: activeCase ? tr('本课题的算力方案', 'Compute profile of this project', 'この課題のプロファイル') : tr('当前算力方案', 'Active compute profile', '使用中のプロファイル'),
          value: planName(shownPlan, lang) || tr('未设置', 'Not set', '未設定'),
          mono: false,
        },
        { icon: FolderOpen, label: tr('数据目录', 'Vault folder', 'データフォルダー'), value: settings.vault_root, mono: true },
        {
          icon: SlidersHorizontal,
          label: tr('高级模式', 'Advanced mode', '上級者モード'),
          value: settings.advanced_mode ? tr('开', 'On', 'オン') : tr('关', 'Off', 'オフ'),
          mono: false,
        },
      ]
    : [];

  return (
    <div className="flex h-full overflow-y-auto" data-testid="welcome">
      <div className="m-auto w-full max-w-[640px] px-8 py-12">
        <header className="flex items-center gap-4">
          <img src="/app-icon.png" alt="" className="h-14 w-14 rounded-2xl shadow-md" draggable={false} />
          <div className="min-w-0">
            <h1 className="text-[26px] leading-tight font-semibold tracking-tight" style={{ color: 'var(--pm-text)' }}>
              {tr('欢迎使用 ', 'Welcome to ', 'ようこそ ')}
              <span style={{ color: 'var(--pm-accent)' }}>vANTREL</span>
            </h1>
            <p className="mt-1 text-sm" style={{ color: 'var(--pm-text-secondary)' }}>
              {tagline(EDITION, lang)}
            </p>
          </div>
        </header>

        <section
          className="mt-8 flex items-start gap-4 rounded-2xl border p-5"
          style={{
            borderColor: ready ? 'var(--pm-border)' : 'var(--pm-border-strong)',
            background: ready ? 'var(--pm-ok-bg)' : 'var(--pm-canvas)',
          }}
          data-testid="compute-card"
          aria-busy={!settings && !loadFailed}
        >
          <span
            className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl"
            style={
              ready
                ? { background: 'var(--pm-surface)', color: 'var(--pm-ok)' }
                : { background: 'var(--pm-accent-soft)', color: 'var(--pm-accent)' }
            }
          >
            {ready ? (
              <CircleCheck className="h-5 w-5" aria-hidden />
            ) : !settings && loadFailed ? (
              <TriangleAlert className="h-5 w-5" aria-hidden />
            ) : (
              <Cpu className="h-5 w-5" aria-hidden />
            )}
          </span>
          <div className="min-w-0 flex-1">
            <h2 className="text-[15px] font-semibold" style={{ color: 'var(--pm-text)' }}>
              {!settings && loadFailed
                ? tr('无法读取工作台', 'The workbench could not be read', 'ワークベンチを読み込めません')
                : !settings
                ? tr('正在读取工作台设置…', 'Loading workbench settings…', 'ワークベンチ設定を読み込み中…')
                : checking
                  ? tr('正在检查算力方案能否连接…', 'Checking that the compute profile answers…', 'プロファイルの応答を確認中…')
                  : readiness?.ready
                    ? tr('算力已就绪', 'Compute is ready', '計算エンジン準備完了')
                    : answer === 'silent'
                      ? tr('算力方案未响应', 'The compute profile does not answer', 'プロファイルが応答しません')
                      : tr('第一步：配置算力方案', 'First step: set up compute', '最初の一歩：計算エンジンを設定')}
            </h2>
            <p className="mt-1 text-[13px] leading-relaxed" style={{ color: 'var(--pm-text-secondary)' }}>
              {!settings && loadFailed
                ? tr(
                    '本地数据库无法打开，课题与文献暂时无法读取（原因见窗口上方的提示）。修复或移开该数据库文件后，点击提示中的「重试」。',
                    'The local database could not be opened, so projects and sources cannot be read for now (the reason is in the notice at the top of the window). Repair or move the database file, then press "Retry" in the notice.',
                    'ローカルデータベースを開けないため、課題と文献を読み込めません（理由はウィンドウ上部のお知らせを参照）。データベースファイルを修復または移動してから、お知らせの「再試行」を押してください。',
                  )
                : !settings
                ? '\u00a0'
                : answer === 'silent' && routed?.profile
                  ? tr(
                      `「${labelText(planName(routed.profile, lang))}」是当前的算力方案，用于页面转写、翻译与研究对话${withValue('', routed.model, '（', '）')}。`,
                      `"${labelText(planName(routed.profile, lang))}" is the compute profile for transcription, translation and research chat${withValue('', routed.model)}.`,
                      `「${labelText(planName(routed.profile, lang))}」がページ転写・翻訳・研究対話のプロファイルです${withValue('', routed.model, '（', '）')}。`,
                    )
                  : readiness?.ready
                  ? tr(
                      `「${labelText(planName(readiness.profile, lang))}」将用于页面转写、翻译与研究对话${withValue('', readiness.model, '（', '）')}。`,
                      `"${labelText(planName(readiness.profile, lang))}" handles transcription, translation and research chat${withValue('', readiness.model)}.`,
                      `「${labelText(planName(readiness.profile, lang))}」でページ転写・翻訳・研究対話を行います${withValue('', readiness.model, '（', '）')}。`,
                    )
                  : tr(
                      '添加云端 API、本机 Ollama / LM Studio 或实验室节点，即可转写扫描页、翻译并与文献对话。',
                      'Add a cloud API, a local Ollama / LM Studio server or a lab node to transcribe scans, translate and chat with your sources.',
                      'クラウド API、ローカルの Ollama / LM Studio、研究室ノードを追加すると、転写・翻訳・文献との対話が使えます。',
                    )}
            </p>
            {settings && !readiness?.ready && readiness?.reason && (
              <p className="mt-2 flex items-start gap-1.5 text-xs" style={{ color: 'var(--pm-warn)' }}>
                <TriangleAlert className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden />
                <span>{readiness.reason}</span>
              </p>
            )}
            {settings && (
              <button
                type="button"
                onClick={onOpenComputeSettings}
                data-testid="welcome-open-settings"
                className={`mt-4 inline-flex items-center gap-1.5 rounded-lg border px-3.5 py-1.5 text-[13px] font-medium transition-colors ${ready ? 'hover:bg-[var(--pm-accent-soft)]' : 'pm-chat-cta'}`}
                style={ready ? { borderColor: 'var(--pm-border-strong)', background: 'var(--pm-surface)', color: 'var(--pm-text)' } : undefined}
              >
                <Settings2 className="h-3.5 w-3.5" aria-hidden />
                {ready ? tr('管理算力方案', 'Manage compute profiles', 'プロファイルを管理') : tr('打开设置', 'Open Settings', '設定を開く')}
              </button>
            )}
          </div>
        </section>

        <section
          className="mt-5 overflow-hidden rounded-2xl border"
          style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-surface)' }}
        >
          <h2
            className="border-b px-5 py-2.5 text-xs font-semibold tracking-wide"
            style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)', background: 'var(--pm-canvas)' }}
          >
            {tr('工作台状态', 'Workbench status', 'ワークベンチの状態')}
          </h2>
          {settings ? (
            <dl data-testid="settings-summary">
              {rows.map(({ icon: Icon, label, value, mono }, index) => (
                <div
                  key={label}
                  className={`flex items-center gap-3 px-5 py-2.5 text-[13px] ${index > 0 ? 'border-t' : ''}`}
                  style={{ borderColor: 'var(--pm-border)' }}
                >
                  <Icon className="h-4 w-4 shrink-0" style={{ color: 'var(--pm-text-muted)' }} aria-hidden />
                  <dt className="w-36 shrink-0" style={{ color: 'var(--pm-text-secondary)' }}>
                    {label}
                  </dt>
                  <dd className={`min-w-0 flex-1 truncate ${mono ? 'font-mono text-xs' : ''}`} style={{ color: 'var(--pm-text)' }} title={value}>
                    {value}
                  </dd>
                </div>
              ))}
            </dl>
          ) : loadFailed ? (
            <p className="px-5 py-4 text-[13px]" style={{ color: 'var(--pm-text-secondary)' }} data-testid="settings-summary-missing">
              {tr('数据库打开后，这里显示工作台的设置。', 'The workbench settings appear here once the database opens.', 'データベースを開くと、ここにワークベンチの設定が表示されます。')}
            </p>
          ) : (
            <div className="space-y-3 px-5 py-4" aria-hidden>
              {[0, 1, 2, 3].map((i) => (
                <div key={i} className="h-3.5 animate-pulse rounded" style={{ background: 'var(--pm-sidebar)', width: `${80 - i * 12}%` }} />
              ))}
            </div>
          )}
        </section>

        <p className="mt-5 flex flex-wrap items-center gap-x-2 gap-y-1 text-xs" style={{ color: 'var(--pm-text-muted)' }}>
          <Keyboard className="h-3.5 w-3.5" aria-hidden />
          <button type="button" onClick={onOpenPalette} className="inline-flex items-center gap-1 hover:underline">
            <Kbd>{mod}</Kbd>
            <Kbd>K</Kbd>
          </button>
          <span>
            {tr(
              '打开命令面板：切换界面语言、深浅色与正文字体',
              'opens the command palette: language, light or dark theme and prose font',
              'でコマンドパレット：表示言語・テーマ・本文書体を切替',
            )}
          </span>
        </p>
      </div>
    </div>
  );
}
