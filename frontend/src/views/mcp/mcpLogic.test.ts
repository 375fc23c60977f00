import { CoreError } from '../../core/coreError';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { makeTr } from '../../core/lang';
import {
  canConnectAll,
  caseCardState,
  clientConnected,
  clientSubtitle,
  connectedText,
  toggleFailureText,
  disconnectedText,
  isLocalOnly,
  levelAdmitsMcp,
  maskToken,
  mcpBlocked,
  mcpRedaction,
  notices,
  portFromInput,
  portFromStatus,
  selectedClient,
  selfTestBlocked,
  selfTestText,
  stepTwoClients,
  wordedInstallAll,
} from './mcpLogic';
import type { McpBundleInfo, McpClientProfile, McpHttpStatus } from './mcpTypes';

const zh = makeTr('zh');
const en = makeTr('en');

function profile(id: string, auto: boolean, detected = false): McpClientProfile {
  return {
    id, name: id, subtitle: '', format: 'json', config_path: null, config_snippet: '{}', steps: [],
    can_auto_install: auto, detected, installed: false, cli_install_cmd: null,
  };
}

function bundle(clients: McpClientProfile[]): McpBundleInfo {
  return { server_key: 'vantrel-academic', command: 'py', args: [], cwd: '', db_path: '', cli_command_line: '', clients };
}

describe('mcp panel rules', () => {
  it('masks a 35-character token as 10 visible, 12 bullets and 4 visible', () => {
    const token = 'pm_mcp_0123456789abcdef0123456789ab';
    const masked = maskToken(token);
    expect(masked).toBe('pm_mcp_012' + '•'.repeat(12) + '89ab');
    expect([...masked]).toHaveLength(26);
  });

  it('the port field', () => {
    expect(portFromStatus(null)).toBe(8765);
    expect(portFromStatus({ port: 0 })).toBe(8765);
    expect(portFromStatus({ port: 8766 })).toBe(8766);
    for (const [typed, want] of [['', 8765], ['0', 8765], ['9000', 9000], ['abc', 8765]] as const) expect(portFromInput(typed)).toBe(want);
  });

  it('copy-only clients appear in the snippet row but not among the cards', () => {
    const b = bundle([profile('cursor', true), profile('generic_mcp', false), profile('codex', true, true)]);
    expect(stepTwoClients(b).map((c) => c.id)).toEqual(['cursor', 'codex']);
    expect(canConnectAll(b)).toBe(true);
    expect(canConnectAll(bundle([profile('cursor', true), profile('generic_mcp', false, true)]))).toBe(false);
    expect(selectedClient(b, 'claude_desktop')?.id).toBe('cursor');
    expect(selectedClient(b, 'codex')?.id).toBe('codex');
  });

  it('connect-all notices', () => {
    expect(notices.connectAll({ count: 2, failed: [], installed: ['Cursor', 'Windsurf'], notes: [], problems: [], reach: null }, zh)).toBe(
      '✓ 已一键连接本机 2 款 AI 软件（Cursor、Windsurf）！请退出并重新打开对应软件，即可直接让它查阅您勾选的课题。',
    );
    expect(notices.connectAll({ count: 0, failed: [], installed: [], notes: [], problems: [], reach: null }, zh)).toBe(
      '暂未检测到本机安装的 Claude / Cursor / Kimi 等桌面端，您也可展开下方「高级设置」手动连接。',
    );
    expect(notices.partialFailure(['Codex / ChatGPT: x', 'Kimi: y'], zh)).toBe('部分写入失败：Codex / ChatGPT: x；Kimi: y');
    // The core's lines about files it made owner-only follow, each on its own line.
    expect(notices.connectAll({ count: 1, failed: [], installed: ['Gemini'], notes: ['a', 'b'], problems: [], reach: null }, zh)).toBe(
      '✓ 已一键连接本机 1 款 AI 软件（Gemini）！请退出并重新打开对应软件，即可直接让它查阅您勾选的课题。\na\nb',
    );
  });

  it('server notices name the right address', () => {
    const status = { local_url: 'http://127.0.0.1:8766/mcp', lan_url: null, allow_lan: true } as McpHttpStatus;
    expect(notices.started(status, zh)).toBe('局域网只读 MCP 服务已启动（http://127.0.0.1:8766/mcp），仅放行局域网私网 IP 且强制 Bearer Token 鉴权。');
    expect(notices.started({ ...status, allow_lan: false }, zh)).toBe('本机只读 MCP HTTP 服务已启动（http://127.0.0.1:8766/mcp），仅监听 127.0.0.1。');
    expect(notices.lanSwitched({ ...status, lan_url: 'http://192.168.1.5:8766/mcp' }, zh)).toBe(
      '已切换为局域网共享模式：http://192.168.1.5:8766/mcp（强制私网 IP + Bearer Token 鉴权）',
    );
  });

  it('self-test row and card state', () => {
    const listed = (status: string, name = '课题') => ({ id: name, name, doc_count: 1, page_count: 1, mcp_redact: status !== 'off', redaction_rules_count: 0, redaction_status: status });
    expect(selfTestText({ ok: true, tools_count: 4, authorized_cases: [listed('off', 'a'), listed('active', 'b')], error: null }, zh)).toBe('正常（共暴露 4 项研究工具，已授权 2 个课题）');
    expect(selfTestText({ ok: true, tools_count: 4, authorized_cases: [listed('off', 'a'), listed('active', 'b')], error: null }, en)).toBe('OK (4 tools exposed, 2 projects mounted)');
    expect(selfTestText({ ok: false, tools_count: 0, authorized_cases: [], error: 'boom' }, zh)).toBe('异常：boom');
    expect(caseCardState({ id: 'a', mcp_enabled: true, mcp_redact: true, redaction_enabled_count: 3 }, zh)).toBe(
      '允许外部只读研读 · 实时脱敏转发中（3 条规则）',
    );
    expect(caseCardState({ id: 'a', mcp_enabled: true }, zh)).toBe('允许外部 AI 只读研读（明文）');
    expect(caseCardState({ id: 'a' }, zh)).toBe('已隔离禁止外部 MCP 读取');
  });

  it('a redacted project with no enabled rule is said to be blocked, never safe or OK', () => {
    const blocked = { ok: true, tools_count: 4, authorized_cases: [{ id: 'x', name: '城市更新', doc_count: 1, page_count: 1, mcp_redact: true, redaction_rules_count: 0, redaction_status: 'blocked' }], error: null };
    expect(selfTestText(blocked, zh)).toContain('「城市更新」已开启隐名却没有启用的规则，MCP 拦截其全部内容');
    expect(selfTestText(blocked, en)).toContain('"城市更新" has redaction on and no enabled rule, so MCP blocks');
    expect(selfTestBlocked(blocked).map((c) => c.id)).toEqual(['x']);
    for (const tr of [zh, en, makeTr('ja')]) {
      const card = caseCardState({ id: 'a', mcp_enabled: true, mcp_redact: true, redaction_enabled_count: 0 }, tr);
      expect(card).toMatch(/拦截|blocked|遮断/);
      expect(notices.autoRedacted('城市更新', 0, tr)).toMatch(/拦截|blocks|遮断/);
      expect(notices.autoRedacted('城市更新', 0, tr)).not.toMatch(/安全代号|safe tokens|安全なコード/);
      expect(notices.scanned('城市更新', 0, tr)).toMatch(/拦截|blocks|遮断/);
    }
    expect(mcpBlocked({ id: 'a', mcp_enabled: true, mcp_redact: true, redaction_enabled_count: 0 })).toBe(true);
    expect(mcpBlocked({ id: 'a', mcp_enabled: false, mcp_redact: true, redaction_enabled_count: 0 })).toBe(false);
  });
});

describe('what outside AI gets of a listed project, by its redaction', () => {
  const table = JSON.parse(readFileSync(new URL('../../../../tests/data/mcp_exposure.json', import.meta.url), 'utf8')) as {
    redaction: { mcp_redact: boolean; enabled_entries: number; disabled_entries: number; status: string }[];
  };
  it.each(table.redaction)('%j', (row) => {
    expect(mcpRedaction({ mcp_redact: row.mcp_redact, redaction_enabled_count: row.enabled_entries })).toBe(row.status);
  });
});

describe('client cards', () => {
  it('show a client connected while any of its files still gives it the server', () => {
    expect(clientConnected({ installed: false, connected: true })).toBe(true);
    expect(clientConnected({ installed: true, connected: true })).toBe(true);
    expect(clientConnected({ installed: false, connected: false })).toBe(false);
    expect(clientConnected({ installed: true })).toBe(true);
  });
});

describe('which levels may be opened to outside AI', () => {
  const table = JSON.parse(readFileSync(new URL('../../../../tests/data/mcp_exposure.json', import.meta.url), 'utf8')) as {
    open_levels: string[];
    closed_levels: string[];
  };
  const rows: [string | null, boolean][] = [
    ...table.open_levels.map((l): [string, boolean] => [l, true]),
    ...table.closed_levels.map((l): [string, boolean] => [l, false]),
    [null, false],
  ];
  it.each(rows)('level %j admits MCP: %s', (level, open) => {
    expect(levelAdmitsMcp(level)).toBe(open);
    expect(isLocalOnly({ security_level: level })).toBe(!open);
  });
});

describe('the client cards and connect replies in the interface\'s language', () => {
  const han = /[\u4e00-\u9fff]/;
  const kana = /[\u3040-\u30ff]/;
  const ids = ['workbuddy', 'claude_desktop', 'claude_code', 'cursor', 'codex', 'gemini_cli', 'windsurf', 'kimi_work'];

  it.each(ids)('words the card and the replies of %s by its id, and keeps the core text in Chinese', (id) => {
    const core = '中文说明';
    expect(clientSubtitle({ id, subtitle: core }, makeTr('zh'))).toBe(core);
    expect(han.test(clientSubtitle({ id, subtitle: core }, makeTr('en')))).toBe(false);
    expect(clientSubtitle({ id, subtitle: core }, makeTr('ja'))).not.toBe(core);
    for (const word of [connectedText, disconnectedText]) {
      expect(word(id, 'Cursor', '✓ 已成功连接', makeTr('zh'))).toBe('✓ 已成功连接');
      expect(han.test(word(id, 'Cursor', '✓ 已成功连接', makeTr('en'))), id).toBe(false);
      expect(kana.test(word(id, 'Cursor', '✓ 已成功连接', makeTr('ja'))), id).toBe(true);
    }
  });

  it('names the client in the generic reply, and leaves a card it does not know as the core wrote it', () => {
    expect(connectedText('cursor', 'Cursor', 'x', makeTr('en'))).toBe('✓ Connected to Cursor! Quit and reopen Cursor once to read the projects you selected right in its chat.');
    expect(clientSubtitle({ id: 'new_client', subtitle: '新客户端' }, makeTr('en'))).toBe('新客户端');
    // Gemini's token file made owner-only: the core's second line, worded with the file's path.
    const answer = '✓ 已成功启动…\n为保护其中的访问令牌，已将 /h/.gemini/config/mcp_config.json 的权限由 0644 改为 0600（仅您本人可读写）。';
    expect(connectedText('gemini_cli', 'Gemini', answer, makeTr('zh'), '/h/.gemini/config/mcp_config.json')).toBe(answer);
    expect(connectedText('gemini_cli', 'Gemini', answer, makeTr('en'), '/h/.gemini/config/mcp_config.json')).toContain(
      '\nTo protect the access token in it, /h/.gemini/config/mcp_config.json was made readable and writable by you only.',
    );
    expect(connectedText('gemini_cli', 'Gemini', '✓ 已成功启动…', makeTr('en'), '/h/x.json')).not.toContain('\n');
  });

  it('names the in-app server that runs where no user service manager does, never the resident one', () => {
    const core = '✓ 已连接到 Gemini…应用内运行…';
    expect(connectedText('gemini_cli', 'Gemini', core, makeTr('zh'), null, true)).toBe(core);
    const en = connectedText('gemini_cli', 'Gemini', core, makeTr('en'), null, true);
    expect(en).toContain('runs inside Vantrel');
    expect(en).toContain('stops when Vantrel closes');
    expect(en).toContain('systemd --user');
    expect(en).not.toContain('resident read-only local service');
    const ja = connectedText('gemini_cli', 'Gemini', core, makeTr('ja'), null, true);
    expect(ja).toContain('Vantrel を閉じると停止');
    expect(ja).not.toContain('常駐の読み取り専用サービスを起動');
  });
});

describe('the connect-all answer in the interface\'s language', () => {
  const answer = {
    count: 1,
    installed: ['Cursor'],
    failed: ['Codex / ChatGPT: 原 TOML 配置文件语法有误', 'Odd: 其他'],
    notes: ['已写入 Cursor 的配置，但目前没有课题向外部 AI 开放', '为保护其中的访问令牌…'],
    problems: [
      { client: 'Codex / ChatGPT', error: '原 TOML 配置文件语法有误', kind: 'mcp.config_write_failed', fields: { detail: '原 TOML 配置文件语法有误' } },
      { client: 'Odd', error: '其他', kind: null, fields: null },
    ],
    reach: { kind: 'mcp.no_open_project', fields: { client: 'Cursor' } },
  };

  it('words each failure and the no-project line by kind, and keeps the rest as the core wrote it', () => {
    const en = wordedInstallAll(answer, 'en');
    expect(en.failed).toEqual(["Codex / ChatGPT: Could not update the AI app's settings file.\nDetails: 原 TOML 配置文件语法有误", 'Odd: 其他']);
    expect(en.notes?.[0]).toContain('no project is open to outside AI');
    expect(en.notes?.[1]).toBe('为保护其中的访问令牌…');
    expect(wordedInstallAll(answer, 'zh')).toEqual(answer);
  });

  it('keeps an answer without kinds as it came', () => {
    const plain = { count: 0, installed: [], failed: ['A: x'], notes: ['n'], problems: [], reach: null };
    expect(wordedInstallAll(plain, 'ja')).toEqual({ ...plain, notes: ['n'] });
  });
});

describe('a project at the "Local Only" level switched on', () => {
  const core = new CoreError('保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。\n详情：保密级别 local_only', 'mcp.level_refused', { level: 'local_only' });
  const cases = [
    { lang: 'zh', want: '保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。\n详情：保密级别 local_only' },
    { lang: 'en', want: 'Projects at the "Local Only" level are never opened to outside AI (MCP).\nDetails: level local_only' },
    { lang: 'ja', want: '「完全ローカル」の課題は外部 AI（MCP）に公開できません。\n詳細：機密レベル local_only' },
  ] as const;
  for (const c of cases) {
    it(`is refused in ${c.lang} words, the code on the detail line`, () => {
      expect(toggleFailureText(core, c.lang)).toBe(c.want);
    });
  }
  it('any other failure reads as the core wrote it, and the level is read from the kind alone', () => {
    expect(toggleFailureText(new Error('研究课题不存在: case_x'), 'en')).toBe('研究课题不存在: case_x');
    expect(toggleFailureText(new Error(core.message), 'en')).toBe(core.message);
  });
});
