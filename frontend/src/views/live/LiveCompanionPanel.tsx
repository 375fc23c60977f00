// The live lecture companion: a side panel beside the main view. Listening, segments matched to
// source pages, explanations, flags and the session's wrap-up.
import { Headphones, Loader2, Send, Settings2, X, Zap } from 'lucide-react';
import { useRef, type KeyboardEvent } from 'react';
import { ErrorText } from '../../components/ErrorText';
import { Markdown } from '../../components/Markdown';
import { useLang } from '../../hooks/useLang';
import { MarkedText } from '../../components/MarkedText';
import { unitRanges } from '../../core/textMarks';
import { actionItemTexts, explanationForAnchor, trajectoryLabel, type LiveSegment } from './liveLogic';
import { useLiveCompanion, type LiveCompanion } from './useLiveCompanion';
import { clearedWords, LIVE_WORDS } from './liveWords';
import { useDrawerFocus } from '../../components/useDrawerFocus';

export interface LiveCompanionPanelProps {
  open: boolean;
  caseId: string | null;
  onClose: () => void;
}

const chip =
  'inline-flex items-center gap-1 rounded-md border px-2 py-1 text-[11px] font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const badgeButton =
  'max-w-full truncate rounded-md bg-[var(--pm-accent-soft)] px-2 py-0.5 text-left text-[11px] font-medium text-[var(--pm-accent)] hover:underline';
const field = 'w-full rounded-md border bg-[var(--pm-surface)] px-2 py-1 text-[12px] text-[var(--pm-text)] outline-none focus:border-[var(--pm-accent)]';

function Explanation({ text, title }: { text: string; title: string }) {
  return (
    <div className="mt-2 rounded-md border p-2" style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-canvas)' }} data-testid="live-explanation">
      <div className="mb-1 text-[11px] font-semibold text-[var(--pm-accent)]">{title}</div>
      <Markdown text={text} className="pm-prose text-[12px]" />
    </div>
  );
}

function SegmentCard({ segment, live }: { segment: LiveSegment; live: LiveCompanion }) {
  const { tr } = useLang();
  return (
    <li className="rounded-lg border p-2" style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-surface)' }} data-testid="live-segment" data-segment-id={segment.id}>
      <div className="flex items-center gap-1.5">
        <span className="font-mono text-[10px] text-[var(--pm-text-muted)]">{segment.ts_label}</span>
        <span className="flex-1" />
        {segment.anchor && (
          <button
            type="button"
            className={chip}
            style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
            disabled={segment.explaining === true}
            onClick={() => live.explainSegment(segment)}
            data-testid="live-segment-explain"
          >
            {segment.explaining ? <Loader2 className="h-3 w-3 animate-spin" aria-hidden /> : <Zap className="h-3 w-3" aria-hidden />}
            {tr('费曼速解', '30s Explain', '30秒解説')}
          </button>
        )}
        <button
          type="button"
          aria-pressed={segment.flagged_blindspot}
          className={chip}
          style={
            segment.flagged_blindspot
              ? { borderColor: 'var(--pm-warn)', color: 'var(--pm-warn)', background: 'var(--pm-warn-bg)' }
              : { borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }
          }
          onClick={() => live.toggleFlag(segment.id)}
          data-testid="live-segment-flag"
        >
          {segment.flagged_blindspot ? tr('已标疑难', 'Flagged', '難所に印済み') : tr('标疑难', 'Flag', '難所に印')}
        </button>
      </div>
      <p className="mt-1 text-[13px] leading-relaxed break-words text-[var(--pm-text)]" data-testid="live-segment-text">
        {segment.text}
      </p>
      {segment.display_badge && (
        <button type="button" className={`${badgeButton} mt-1`} onClick={() => live.focus(segment.anchor ?? segment)} data-testid="live-segment-badge">
          {segment.display_badge}
        </button>
      )}
      {segment.quick_explain && <Explanation text={segment.quick_explain} title={tr('费曼 30 秒直觉速解', 'Feynman 30s Intuition', 'ファインマン式 30 秒直感解説')} />}
    </li>
  );
}

function DigestCard({ live }: { live: LiveCompanion }) {
  const { tr } = useLang();
  const digest = live.digest;
  if (!digest) return null;
  const trajectory = Array.isArray(digest.page_trajectory) ? digest.page_trajectory : [];
  const items = actionItemTexts(digest, tr);
  return (
    <section className="rounded-lg border p-3" style={{ borderColor: 'var(--pm-accent)', background: 'var(--pm-accent-soft)' }} data-testid="live-digest">
      <div className="flex items-center gap-2">
        <h3 className="flex-1 text-[13px] font-semibold text-[var(--pm-text)]">{tr('本次课堂/组会三合一沉淀', 'Session Wrap-Up Digest', '今回の講義・ゼミまとめ（3 点セット）')}</h3>
        <span className="rounded-full px-2 py-0.5 text-[10px] font-medium" style={{ background: 'var(--pm-ok-bg)', color: 'var(--pm-ok)' }}>
          {tr('已写入精读笔记', 'Saved to Notes', '精読ノートに保存済み')}
        </span>
      </div>
      <div className="mt-2 text-[12px] font-medium text-[var(--pm-text)]" data-testid="live-digest-trajectory-title">
        {'① '}
        {tr('教材原页讲授轨迹', 'Textbook Page Trajectory', '教材ページの講義軌跡')} ({trajectory.length})
      </div>
      <div className="mt-1 flex flex-wrap gap-1">
        {trajectory.map((entry, index) => (
          <button
            key={`${entry.doc_id}-${entry.seq_page_num}-${index}`}
            type="button"
            className={badgeButton}
            onClick={() => live.focus(entry)}
            data-testid="live-digest-page"
          >
            {trajectoryLabel(entry)}
          </button>
        ))}
      </div>
      <div className="mt-2 text-[12px] text-[var(--pm-text)]" data-testid="live-digest-cards">
        {'② '}
        {tr('疑难盲点转闪卡：', 'Blind-Spot Flashcards: ', '難所のフラッシュカード：')}
        {digest.created_flashcard_count}
        {digest.deck_name
          ? tr(` 张（已存入「${digest.deck_name}」）`, ` card(s) added to the deck "${digest.deck_name}"`, ` 枚（「${digest.deck_name}」に保存）`)
          : tr(' 张', ' card(s)', ' 枚')}
      </div>
      <div className="mt-2 text-[12px] font-medium text-[var(--pm-text)]">
        {'③ '}
        {tr('三大课后待办 (Action Items)', 'Top 3 Post-Session Action Items', '講義後の ToDo トップ 3')}
      </div>
      <ul className="mt-1 space-y-1">
        {items.map((item, index) => (
          <li key={index}>
            <label className="flex items-start gap-1.5 text-[12px] text-[var(--pm-text)]">
              <input
                type="checkbox"
                className="mt-0.5"
                checked={live.checkedItems[index] === true}
                onChange={(event) => {
                  const checked = event.target.checked;
                  live.setCheckedItems((prev) => ({ ...prev, [index]: checked }));
                }}
                data-testid="live-digest-item"
              />
              <span className={live.checkedItems[index] ? 'line-through opacity-60' : undefined}>{item}</span>
            </label>
          </li>
        ))}
      </ul>
    </section>
  );
}

export default function LiveCompanionPanel({ open, caseId, onClose }: LiveCompanionPanelProps) {
  const { tr, lang } = useLang();
  const live = useLiveCompanion(open, caseId, lang, tr);
  const shownExplanation = explanationForAnchor(live.explanation, live.anchor);
  const rootRef = useRef<HTMLElement | null>(null);
  useDrawerFocus(open, rootRef, onClose);

  const onNoteKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    live.sendNote();
  };

  return (
    <aside
      ref={rootRef}
      hidden={!open}
      className="flex min-h-0 w-[400px] shrink-0 flex-col overflow-hidden rounded-xl border"
      style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-surface)', boxShadow: 'var(--pm-panel-shadow)' }}
      aria-label={tr('课堂 / 组会实时伴学副驾', 'Live Lecture & Seminar Companion', '講義・ゼミ リアルタイム伴走アシスタント')}
      data-testid="live-companion-panel"
      data-listening={live.listening || undefined}
    >
      <header className="flex items-center gap-2 border-b px-3 py-2" style={{ borderColor: 'var(--pm-border)' }}>
        <Headphones className={`h-4 w-4 text-[var(--pm-accent)] ${live.listening ? 'animate-pulse' : ''}`} aria-hidden />
        <h2 className="flex-1 truncate text-[13px] font-semibold text-[var(--pm-text)]">
          {tr('课堂 / 组会实时伴学副驾', 'Live Lecture & Seminar Companion', '講義・ゼミ リアルタイム伴走アシスタント')}
        </h2>
        <button
          type="button"
          className="rounded-md p-1 text-[var(--pm-text-secondary)] hover:bg-[var(--pm-accent-soft)]"
          title={tr('语音来源设置', 'Speech source settings', '音声ソースの設定')}
          aria-label={tr('语音来源设置', 'Speech source settings', '音声ソースの設定')}
          aria-expanded={live.settingsOpen}
          onClick={() => live.setSettingsOpen((v) => !v)}
          data-testid="live-settings-toggle"
        >
          <Settings2 className="h-4 w-4" aria-hidden />
        </button>
        <button
          type="button"
          className="rounded-md p-1 text-[var(--pm-text-secondary)] hover:bg-[var(--pm-accent-soft)]"
          title={tr('关闭', 'Close', '閉じる')}
          aria-label={tr('关闭', 'Close', '閉じる')}
          onClick={onClose}
          data-testid="live-close"
        >
          <X className="h-4 w-4" aria-hidden />
        </button>
      </header>

      <div className="flex flex-wrap items-center gap-x-2 px-3 py-1 text-[11px]" style={{ background: 'var(--pm-ok-bg)', color: 'var(--pm-ok)' }}>
        <span data-testid="live-memory-note">{tr(LIVE_WORDS.memoryNote[0], LIVE_WORDS.memoryNote[1], LIVE_WORDS.memoryNote[2])}</span>
        {live.audioStatus && (
          <span className="font-semibold tabular-nums" data-testid="live-scrubbed">
            {clearedWords(live.audioStatus.zeroized_frames, tr)}
          </span>
        )}
      </div>

      {live.settingsOpen && (
        <div className="space-y-2 border-b px-3 py-2" style={{ borderColor: 'var(--pm-border)' }} data-testid="live-settings">
          <div className="flex flex-wrap gap-1">
            <button
              type="button"
              aria-pressed={live.mode === 'macos_native'}
              className={chip}
              style={live.mode === 'macos_native' ? { borderColor: 'var(--pm-accent)', color: 'var(--pm-accent)', background: 'var(--pm-accent-soft)' } : { borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
              onClick={() => live.setMode('macos_native')}
              data-testid="live-mode-native"
            >
              {tr('系统原生离线听写', 'Native Offline Speech', 'システム標準オフライン音声認識')}
            </button>
            <button
              type="button"
              aria-pressed={live.mode === 'pcm_endpoint'}
              className={chip}
              style={live.mode === 'pcm_endpoint' ? { borderColor: 'var(--pm-accent)', color: 'var(--pm-accent)', background: 'var(--pm-accent-soft)' } : { borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
              onClick={() => live.setMode('pcm_endpoint')}
              data-testid="live-mode-pcm"
            >
              {tr(LIVE_WORDS.pcmMode[0], LIVE_WORDS.pcmMode[1], LIVE_WORDS.pcmMode[2])}
            </button>
          </div>
          {live.mode === 'pcm_endpoint' && (
            <>
              <input
                className={field}
                style={{ borderColor: 'var(--pm-border)' }}
                value={live.endpointUrl}
                onChange={(e) => live.setEndpointUrl(e.target.value)}
                placeholder="http://127.0.0.1:8080/inference · https://api.example.com/v1/audio/transcriptions"
                aria-label={tr('语音转写服务地址', 'Speech endpoint URL', '音声認識エンドポイント URL')}
                spellCheck={false}
                data-testid="live-endpoint"
              />
              <input
                className={field}
                style={{ borderColor: 'var(--pm-border)' }}
                value={live.model}
                onChange={(e) => live.setModel(e.target.value)}
                placeholder="whisper-1 / sensevoice"
                aria-label={tr('模型', 'Model', 'モデル')}
                spellCheck={false}
                data-testid="live-model"
              />
              <input
                className={field}
                style={{ borderColor: 'var(--pm-border)' }}
                type="password"
                value={live.apiKey}
                onChange={(e) => live.setApiKey(e.target.value)}
                placeholder={tr('API Key（本地免填）', 'API Key (optional locally)', 'API Key（ローカルでは不要）')}
                aria-label="API Key"
                autoComplete="off"
                data-testid="live-api-key"
              />
            </>
          )}
        </div>
      )}

      <div className="flex flex-wrap items-center gap-2 border-b px-3 py-2" style={{ borderColor: 'var(--pm-border)' }}>
        {live.listening ? (
          <button
            type="button"
            className={`${chip} border-[var(--pm-warn)] bg-[var(--pm-warn-bg)] text-[var(--pm-warn)]`}
            onClick={() => void live.pause()}
            data-testid="live-pause"
          >
            {tr('暂停伴学', 'Pause', '一時停止')}
          </button>
        ) : (
          <button
            type="button"
            className={`${chip} border-transparent bg-[var(--pm-accent)] text-[var(--pm-accent-fg)]`}
            disabled={!caseId}
            onClick={() => void live.start()}
            data-testid="live-start"
          >
            {tr('开启静音伴学', 'Start Live', '伴走を開始')}
          </button>
        )}
        <label className="inline-flex items-center gap-1 text-[11px] text-[var(--pm-text-secondary)]">
          <input type="checkbox" checked={live.autoSync} onChange={(e) => live.setAutoSync(e.target.checked)} data-testid="live-auto-sync" />
          {tr('自动同步原书翻页', 'Auto-sync page', '原本のページを自動同期')}
        </label>
        <span className="flex-1" />
        {live.segments.length > 0 && (
          <button
            type="button"
            className={chip}
            style={{ borderColor: 'var(--pm-accent)', color: 'var(--pm-accent)' }}
            disabled={live.wrappingUp}
            onClick={() => void live.wrapUp()}
            data-testid="live-wrap-up"
          >
            {live.wrappingUp && <Loader2 className="h-3 w-3 animate-spin" aria-hidden />}
            {tr('下课/散会一键沉淀', 'Wrap-Up Session', '終了してワンクリックでまとめ')}
          </button>
        )}
      </div>

      {live.anchor && (
        <div className="border-b px-3 py-2" style={{ borderColor: 'var(--pm-border)' }} data-testid="live-anchor">
          <div className="flex items-center gap-2">
            <button type="button" className={`${badgeButton} min-w-0 flex-1`} onClick={() => live.anchor && live.focus(live.anchor)} data-testid="live-anchor-badge">
              {live.anchor.display_badge}
            </button>
            <button
              type="button"
              className={chip}
              style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
              disabled={live.explainingCurrent}
              onClick={live.explainAnchor}
              data-testid="live-anchor-explain"
            >
              {live.explainingCurrent && <Loader2 className="h-3 w-3 animate-spin" aria-hidden />}
              {tr('⚡ 费曼速解', '⚡ 30s Explain', '⚡ 30秒解説')}
            </button>
          </div>
          {live.anchor.snippet && (
            <p className="mt-1.5 line-clamp-3 text-[11.5px] leading-snug text-[var(--pm-text-secondary)]" data-testid="live-anchor-passage">
              <MarkedText text={live.anchor.snippet} ranges={unitRanges(live.anchor.snippet, live.anchor.snippet_ranges)} />
            </p>
          )}
          {shownExplanation && <Explanation text={shownExplanation.quick_explain} title={tr('费曼 30 秒直觉速解', 'Feynman 30s Intuition', 'ファインマン式 30 秒直感解説')} />}
        </div>
      )}

      <div className="min-h-0 flex-1 space-y-2 overflow-y-auto px-3 py-2" style={{ background: 'var(--pm-canvas)' }}>
        {live.error && (
          <div role="alert" className="rounded-md border px-2 py-1.5 text-[12px]" style={{ borderColor: 'var(--pm-warn)', background: 'var(--pm-warn-bg)', color: 'var(--pm-warn)' }} data-testid="live-error">
            <ErrorText text={live.error} />
          </div>
        )}
        <DigestCard live={live} />
        {live.segments.length === 0 ? (
          <div className="px-2 py-8 text-center" data-testid="live-empty">
            <p className="text-[12px] font-medium text-[var(--pm-text-secondary)]">
              {tr('点击「开启静音伴学」或在下方输入老师/导师刚讲到的概念', 'Start silent live companion or enter a spoken concept below', '「伴走を開始」を押すか、先生が今話した概念を下に入力してください')}
            </p>
            <p className="mt-1 text-[11px] text-[var(--pm-text-muted)]">
              {tr(
                '每段讲授带时间戳匹配到教材原页，声音只在内存中转写，用后即清除。',
                'Each stretch of the lecture becomes a time-stamped segment matched to its page; audio is transcribed in memory only and cleared at once.',
                '講義の各区間はタイムスタンプ付きで教材のページに照合されます。音声はメモリ内でのみ文字起こしされ、使用後すぐに消去されます。',
              )}
            </p>
          </div>
        ) : (
          <ol className="space-y-2">
            {live.segments.map((segment) => (
              <SegmentCard key={segment.id} segment={segment} live={live} />
            ))}
          </ol>
        )}
      </div>

      <footer className="flex items-center gap-2 border-t px-3 py-2" style={{ borderColor: 'var(--pm-border)' }}>
        <input
          className={field}
          style={{ borderColor: 'var(--pm-border)' }}
          value={live.noteInput}
          onChange={(e) => live.setNoteInput(e.target.value)}
          onKeyDown={onNoteKey}
          placeholder={tr('静音速记老师讲授词或口头待办（回车即刻定位教材页码）…', 'Type spoken topic or seminar todo (Enter to match textbook page)…', '講義のキーワードや口頭の ToDo を入力（Enter で教材ページを特定）…')}
          aria-label={tr('速记', 'Note', 'メモ')}
          data-testid="live-note"
        />
        <button
          type="button"
          className="rounded-md bg-[var(--pm-accent)] p-1.5 text-[var(--pm-accent-fg)] disabled:opacity-50"
          disabled={!caseId || live.noteInput.trim().length === 0}
          onClick={live.sendNote}
          title={tr('发送', 'Send', '送信')}
          aria-label={tr('发送', 'Send', '送信')}
          data-testid="live-note-send"
        >
          <Send className="h-3.5 w-3.5" aria-hidden />
        </button>
      </footer>
    </aside>
  );
}
