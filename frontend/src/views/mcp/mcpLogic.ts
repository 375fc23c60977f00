// Pure rules of the MCP panels: token masking, the port field, which clients appear where, and
// the notices of the actions.
import { countEn, type Lang, type Tr } from '../../core/lang';
import { coreErrorText, eventFailure } from '../../dialogs/maker/coreTexts';
import type { McpAuthorizedCase, McpBundleInfo, McpCase, McpClientProfile, McpHttpStatus, McpInstallAll, McpSelfCheckResult } from './mcpTypes';
import { failureMessage } from '../../core/coreError';

/** The port field before any status, and for an empty or zero entry. */
export const DEFAULT_PORT_FIELD = 8765;
export const COPIED_MS = 1800;
export const LOCAL_ONLY_REFUSED = '保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。';

/** A project's switch refused by the core, as `coreErrorText` words it (a project at the "Local
 *  Only" level in the user's words, the level's code on the detail line). */
export function toggleFailureText(reason: unknown, lang: Lang): string {
  return coreErrorText(reason, lang);
}

/** The first 10 characters, twelve bullets and the last 4. */
export function maskToken(token: string): string {
  if (token.length <= 14) return '•'.repeat(12);
  return token.slice(0, 10) + '•'.repeat(12) + token.slice(-4);
}

export function portFromStatus(status: Pick<McpHttpStatus, 'port'> | null | undefined): number {
  const port = status?.port;
  return typeof port === 'number' && port > 0 ? port : DEFAULT_PORT_FIELD;
}

/** What the port field holds after the user typed `text`. */
export function portFromInput(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_PORT_FIELD;
}

export function stepTwoClients(bundle: McpBundleInfo | null): McpClientProfile[] {
  return (bundle?.clients ?? []).filter((c) => c.can_auto_install);
}

export function canConnectAll(bundle: McpBundleInfo | null): boolean {
  return (bundle?.clients ?? []).some((c) => c.can_auto_install && c.detected);
}

/** The client the manual section shows: the chosen one, else the first. */
export function selectedClient(bundle: McpBundleInfo | null, id: string): McpClientProfile | null {
  const clients = bundle?.clients ?? [];
  return clients.find((c) => c.id === id) ?? clients[0] ?? null;
}

export function mountedCases(cases: McpCase[]): McpCase[] {
  return cases.filter((c) => c.mcp_enabled === true);
}

/** Confidentiality levels whose projects are never opened to outside AI clients; a project
 *  without a level counts as local_only, as its level label does. */
const MCP_CLOSED_LEVELS: readonly string[] = ['local_only'];

export function levelAdmitsMcp(level: string | null | undefined): boolean {
  return !MCP_CLOSED_LEVELS.includes(level ?? 'local_only');
}

/** Whether the project's level keeps it from outside AI clients (the core refuses to open it). */
export function isLocalOnly(c: { security_level?: string | null }): boolean {
  return !levelAdmitsMcp(c.security_level);
}

/** The address the LAN notices name: the LAN one, else the local one. */
export function lanOrLocal(status: McpHttpStatus): string {
  return status.lan_url ?? status.local_url;
}

export const notices = {
  connectAll(answer: McpInstallAll, tr: Tr): string {
    if (answer.count > 0) {
      const names = answer.installed.join('、');
      const notes = (answer.notes ?? []).map((n) => `\n${n}`).join('');
      return tr(
        `✓ 已一键连接本机 ${answer.count} 款 AI 软件（${names}）！请退出并重新打开对应软件，即可直接让它查阅您勾选的课题。`,
        `✓ Connected ${answer.count} AI app(s) on this computer (${answer.installed.join(', ')})! Quit and reopen them to let them read the projects you selected.`,
        `✓ このコンピューターの AI アプリ ${answer.count} 件（${answer.installed.join('、')}）に接続しました。アプリを再起動すると選択した課題を参照できます。`,
      ) + notes;
    }
    return tr(
      '暂未检测到本机安装的 Claude / Cursor / Kimi 等桌面端，您也可展开下方「高级设置」手动连接。',
      'No desktop AI apps such as Claude / Cursor / Kimi were detected. You can connect manually under Advanced Options below.',
      'Claude / Cursor / Kimi などのデスクトップアプリが見つかりません。下の「詳細設定」から手動で接続できます。',
    );
  },
  partialFailure(failed: string[], tr: Tr): string {
    return tr('部分写入失败：', 'Some files could not be written: ', '一部の書き込みに失敗しました：') + failed.join('；');
  },
  stopped(tr: Tr): string {
    return tr('已停止本机/局域网 MCP HTTP 服务。', 'The local / LAN MCP HTTP server has stopped.', 'ローカル / LAN の MCP HTTP サーバーを停止しました。');
  },
  started(status: McpHttpStatus, tr: Tr): string {
    if (status.allow_lan) {
      const url = lanOrLocal(status);
      return tr(
        `局域网只读 MCP 服务已启动（${url}），仅放行局域网私网 IP 且强制 Bearer Token 鉴权。`,
        `Read-only LAN MCP server started (${url}); only private-network addresses are admitted and a Bearer token is required.`,
        `LAN 読み取り専用 MCP サーバーを起動しました（${url}）。プライベート IP のみ許可し、Bearer トークン認証を必須にしています。`,
      );
    }
    return tr(
      `本机只读 MCP HTTP 服务已启动（${status.local_url}），仅监听 127.0.0.1。`,
      `Read-only local MCP HTTP server started (${status.local_url}), listening on 127.0.0.1 only.`,
      `ローカル読み取り専用 MCP HTTP サーバーを起動しました（${status.local_url}）。127.0.0.1 のみで待ち受けます。`,
    );
  },
  lanSwitched(status: McpHttpStatus, tr: Tr): string {
    if (status.allow_lan) {
      const url = lanOrLocal(status);
      return tr(
        `已切换为局域网共享模式：${url}（强制私网 IP + Bearer Token 鉴权）`,
        `Switched to LAN sharing: ${url} (private addresses only, Bearer token required)`,
        `LAN 共有モードに切り替えました：${url}（プライベート IP のみ・Bearer トークン必須）`,
      );
    }
    return tr(
      `已切回仅本机访问模式：${status.local_url}`,
      `Switched back to this computer only: ${status.local_url}`,
      `このコンピューターのみのアクセスに戻しました：${status.local_url}`,
    );
  },
  rotated(tr: Tr): string {
    return tr(
      '已刷新访问令牌（Bearer Token），旧令牌已立即失效。',
      'The access token (Bearer token) was renewed; the old token no longer works.',
      'アクセストークン（Bearer トークン）を更新しました。古いトークンは直ちに無効です。',
    );
  },
  copyFailed(tr: Tr): string {
    return tr('无法写入剪贴板，请手动选中文本复制', 'Could not write to the clipboard; select the text and copy it by hand', 'クリップボードに書き込めません。テキストを選択して手動でコピーしてください');
  },
  autoRedacted(name: string, entries: number, tr: Tr): string {
    if (entries === 0) return notices.nothingFound(name, tr);
    return tr(
      `已为「${name}」自动开启隐私保护并识别 ${entries} 处作者/受访者姓名与敏感编号，外部 AI 仅能看到安全代号。`,
      `Privacy protection is on for "${name}": ${entries} author / interviewee names and sensitive numbers were found; outside AI sees only safe tokens.`,
      `「${name}」のプライバシー保護を有効にし、著者・回答者名と機微な番号を ${entries} 件検出しました。外部 AI には安全なコードのみ表示されます。`,
    );
  },
  /** Redaction on and the scan found nothing to mask: the project is blocked until a rule is enabled. */
  nothingFound(name: string, tr: Tr): string {
    return tr(
      `已为「${name}」开启隐私保护，但扫描未识别到姓名或敏感编号：在添加或启用规则之前，MCP 拦截该课题的全部内容，外部 AI 读不到。`,
      `Privacy protection is on for "${name}", but the scan found no names or sensitive numbers: until a rule is added or enabled, MCP blocks all of the project's content and outside AI reads none of it.`,
      `「${name}」のプライバシー保護を有効にしましたが、スキャンで氏名や機微な番号は見つかりませんでした。ルールを追加または有効にするまで、MCP はこの課題の内容をすべて遮断し、外部 AI は読めません。`,
    );
  },
  redactOn(name: string, count: number, tr: Tr): string {
    return tr(
      `已为「${name}」开启隐私脱敏保护（共 ${count} 处敏感词自动隐名）。`,
      `Redaction is on for "${name}" (${countEn(count, 'sensitive term')} masked).`,
      `「${name}」の匿名化保護を有効にしました（機微語 ${count} 件を自動で伏せます）。`,
    );
  },
  redactOff(name: string, tr: Tr): string {
    return tr(`已切换「${name}」为显示原始实名信息。`, `"${name}" now shows the original names.`, `「${name}」を実名表示に切り替えました。`);
  },
  scanned(name: string, entries: number, tr: Tr): string {
    if (entries === 0)
      return tr(
        `已完成「${name}」敏感词自动扫描：没有可启用的脱敏规则，MCP 仍拦截该课题的全部内容。`,
        `Scan of "${name}" finished: no redaction rule to enable, so MCP still blocks all of the project's content.`,
        `「${name}」の機微語スキャンが完了しました：有効にできる匿名化ルールがなく、MCP はこの課題の内容を引き続きすべて遮断します。`,
      );
    return tr(
      `已完成「${name}」敏感词自动扫描：共启用 ${entries} 条脱敏规则，实时脱敏转发现已就绪。`,
      `Scan of "${name}" finished: ${countEn(entries, 'redaction rule')} enabled; live redaction is ready.`,
      `「${name}」の機微語スキャンが完了しました：匿名化ルール ${entries} 件を有効化し、リアルタイム匿名化の準備ができました。`,
    );
  },
  scanFailed(error: string, tr: Tr): string {
    return tr('自动扫描失败：', 'Automatic scan failed: ', '自動スキャンに失敗しました：') + error;
  },
};

/**
 * What outside AI clients get of a project the MCP server lists: its texts as stored with
 * redaction off; with redaction on, its texts with each enabled entry replaced by its token, or no
 * content at all while it has no enabled entry (nothing would be masked, so the server blocks it).
 */
export type McpRedaction = 'off' | 'active' | 'blocked';

export function mcpRedaction(c: Pick<McpCase, 'mcp_redact' | 'redaction_enabled_count'>): McpRedaction {
  if (c.mcp_redact !== true) return 'off';
  return (c.redaction_enabled_count ?? 0) > 0 ? 'active' : 'blocked';
}

/** Whether a project is open to outside AI clients and yet gives them nothing (redacted, no rule). */
export function mcpBlocked(c: McpCase): boolean {
  return c.mcp_enabled === true && mcpRedaction(c) === 'blocked';
}

/** The projects the self-test's server lists but blocks (redaction on, no enabled rule). */
export function selfTestBlocked(result: Pick<McpSelfCheckResult, 'authorized_cases'>): McpAuthorizedCase[] {
  return (result.authorized_cases ?? []).filter((c) => c.redaction_status === 'blocked');
}

/** The self-test row after a run: the server's answer, and the listed projects it blocks. */
export function selfTestText(result: Pick<McpSelfCheckResult, 'ok' | 'tools_count' | 'authorized_cases' | 'error'>, tr: Tr): string {
  if (!result.ok) return tr('异常：', 'Failed: ', '異常：') + (result.error ?? '');
  const toolsCount = result.tools_count;
  const cases = (result.authorized_cases ?? []).length;
  const blocked = selfTestBlocked(result);
  const head = tr(
    `正常（共暴露 ${toolsCount} 项研究工具，已授权 ${cases} 个课题）`,
    `OK (${countEn(toolsCount, 'tool')} exposed, ${countEn(cases, 'project')} mounted)`,
    `正常（研究ツール ${toolsCount} 件を公開、課題 ${cases} 件を許可）`,
  );
  if (blocked.length === 0) return head;
  const zhNames = blocked.map((c) => `「${c.name}」`).join('');
  const enNames = blocked.map((c) => `"${c.name}"`).join(', ');
  return head + tr(
    `；但${zhNames}已开启隐名却没有启用的规则，MCP 拦截其全部内容，外部 AI 读不到`,
    `; but ${enNames} ${blocked.length === 1 ? 'has' : 'have'} redaction on and no enabled rule, so MCP blocks all of ${blocked.length === 1 ? 'its' : 'their'} content and outside AI reads none of it`,
    `。ただし${zhNames}は匿名化がオンで有効なルールがないため、MCP が内容をすべて遮断し、外部 AI は読めません`,
  );
}

/** The state text of the compute tab's card. */
export function caseCardState(c: McpCase, tr: Tr): string {
  if (mcpBlocked(c))
    return tr(
      '允许外部读取 · 已拦截：隐名已开启但尚无启用的规则，外部 AI 读不到任何内容',
      'Outside read access · blocked: redaction is on with no enabled rule, so outside AI gets no content',
      '外部読み取り許可 · 遮断中：匿名化がオンで有効なルールがないため、外部 AI は内容を読めません',
    );
  if (c.mcp_enabled && c.mcp_redact)
    return tr(
      `允许外部只读研读 · 实时脱敏转发中（${c.redaction_enabled_count ?? 0} 条规则）`,
      `Outside read-only access · live redaction (${countEn(c.redaction_enabled_count ?? 0, 'rule')})`,
      `外部読み取り許可 · リアルタイム匿名化中（ルール ${c.redaction_enabled_count ?? 0} 件）`,
    );
  if (c.mcp_enabled) return tr('允许外部 AI 只读研读（明文）', 'Outside AI may read (plain text)', '外部 AI の読み取りを許可（原文）');
  return tr('已隔离禁止外部 MCP 读取', 'Isolated: no outside MCP access', '隔離中：外部 MCP の読み取り不可');
}

// The client cards' descriptions in English and Japanese, by client id (the core's are Chinese).
const SUBTITLES: Record<string, readonly [string, string]> = {
  workbuddy: ['Tencent WorkBuddy desktop agent workbench', 'Tencent WorkBuddy デスクトップ AI エージェント'],
  claude_desktop: ['Anthropic desktop app, native stdio MCP', 'Anthropic デスクトップアプリ（ネイティブ stdio MCP）'],
  claude_code: ['Anthropic Claude Code', 'Anthropic Claude Code'],
  cursor: ['Cursor AI desktop app', 'Cursor AI デスクトップアプリ'],
  codex: ['ChatGPT desktop app & OpenAI Codex', 'ChatGPT デスクトップアプリと OpenAI Codex'],
  gemini_cli: ['Google Gemini desktop, Antigravity and Gemini CLI', 'Google Gemini デスクトップ、Antigravity と Gemini CLI'],
  windsurf: ['Windsurf desktop app', 'Windsurf デスクトップアプリ'],
  kimi_work: ['Kimi Work desktop app & Kimi Code', 'Kimi Work デスクトップアプリと Kimi Code'],
};

/** A client card's description: the core's in Chinese, by the client's id in English and Japanese. */
export function clientSubtitle(c: Pick<McpClientProfile, 'id' | 'subtitle'>, tr: Tr): string {
  const own = SUBTITLES[c.id];
  return own ? tr(c.subtitle, own[0], own[1]) : c.subtitle;
}

/**
 * The reply to a connect that succeeded: the core's text in Chinese; in English and Japanese
 * worded by the client's id (`name` the client's name as its card shows it). The core's lines after
 * the first each say a file holding the access token (Gemini's, `tokenFile`) was made owner-only.
 */
export function connectedText(
  id: string,
  name: string,
  answer: string,
  tr: Tr,
  tokenFile?: string | null,
  inApp = false,
): string {
  const narrowed = answer.includes('\n') && tokenFile
    ? tr(
        '',
        `\nTo protect the access token in it, ${tokenFile} was made readable and writable by you only.`,
        `\nアクセストークンを守るため、${tokenFile} を本人だけが読み書きできる設定に変更しました。`,
      )
    : '';
  return connectedLine(id, name, answer, tr, inApp) + narrowed;
}

function connectedLine(id: string, name: string, answer: string, tr: Tr, inApp: boolean): string {
  if (id === 'kimi_work')
    return tr(
      answer,
      '✓ Connected to the Kimi Work desktop app and Kimi Code (live reload; tools are no longer hidden until needed)! Start a new task in Kimi Work to read the projects you selected.',
      '✓ Kimi Work デスクトップアプリと Kimi Code に接続しました（ライブリロード対応、ツールの遅延非表示はオフ）。Kimi Work で新しいタスクを始めると、選択した課題を参照できます。',
    );
  if (id === 'workbuddy')
    return tr(
      answer,
      '✓ Connected to WorkBuddy! Restart WorkBuddy or open a new chat, then name a project to read the projects you selected.',
      '✓ WorkBuddy に接続しました。WorkBuddy を再起動するか新しいチャットを開き、課題名を伝えると選択した課題を参照できます。',
    );
  // No user service manager here: the server runs inside the app, and says so.
  if (id === 'gemini_cli' && inApp)
    return tr(
      answer,
      '✓ Connected Gemini desktop / Antigravity / Gemini CLI, but this computer has no user service manager (systemd --user), so the read-only service runs inside Vantrel for now: it stops when Vantrel closes, and Gemini cannot read the projects then. To keep it running, click Connect again in a desktop session where systemd --user is available. Quit Gemini completely and reopen it once.',
      '✓ Gemini デスクトップ / Antigravity / Gemini CLI に接続しましたが、このコンピューターにはユーザー用のサービス管理（systemd --user）がないため、読み取り専用サービスはいま Vantrel の中で動いています。Vantrel を閉じると停止し、その間 Gemini は課題を参照できません。常駐させるには、systemd --user が使えるデスクトップのログインでもう一度「接続」を押してください。Gemini を完全に終了して開き直してください。',
    );
  if (id === 'gemini_cli')
    return tr(
      answer,
      '✓ Started the resident read-only local service and connected Gemini desktop / Antigravity / Gemini CLI! Quit Gemini completely and reopen it once to read the projects.',
      '✓ ローカル常駐の読み取り専用サービスを起動し、Gemini デスクトップ / Antigravity / Gemini CLI に接続しました。Gemini を完全に終了して開き直すと課題を参照できます。',
    );
  return tr(
    answer,
    `✓ Connected to ${name}! Quit and reopen ${name} once to read the projects you selected right in its chat.`,
    `✓ ${name} に接続しました。${name} を一度終了して開き直すと、チャットから選択した課題を参照できます。`,
  );
}

/** The reply to a removal that succeeded: the core's text in Chinese, by the client's id otherwise. */
export function disconnectedText(id: string, name: string, answer: string, tr: Tr): string {
  if (id === 'gemini_cli')
    return tr(
      answer,
      'Removed vantrel-academic from Gemini / Antigravity and stopped the background service (the original files were backed up as .bak)',
      'Gemini / Antigravity から vantrel-academic を削除し、バックグラウンドサービスを停止しました（元のファイルは .bak にバックアップ済み）',
    );
  return tr(
    answer,
    `Removed vantrel-academic from the settings of ${name} (the original file was backed up as .bak)`,
    `${name} の設定から vantrel-academic を削除しました（元のファイルは .bak にバックアップ済み）`,
  );
}

/**
 * The connect-all answer with its failures and its no-project line in the interface's language:
 * each worded by its kind where it has one, the rest as the core wrote them.
 */
export function wordedInstallAll(answer: McpInstallAll, lang: Lang): McpInstallAll {
  const problems = answer.problems ?? [];
  const failed =
    problems.length === answer.failed.length
      ? problems.map((p) => `${p.client}: ${coreErrorText(eventFailure(p.error, p.kind, p.fields), lang)}`)
      : answer.failed;
  const notes = [...(answer.notes ?? [])];
  if (answer.reach && notes.length > 0) notes[0] = coreErrorText(eventFailure(notes[0], answer.reach.kind, answer.reach.fields), lang);
  return { ...answer, failed, notes };
}

export function errorText(reason: unknown): string {
  return failureMessage(reason);
}

/** The card shows the client connected, with its Unlink button, while any of its files still gives
 *  it the server: the core says so in `connected` (older cores: `installed`). */
export function clientConnected(c: Pick<McpClientProfile, 'installed' | 'connected'>): boolean {
  return c.connected ?? c.installed;
}
