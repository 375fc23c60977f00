import { describe, expect, it } from 'vitest';
import { apiBaseUrlFor, barWidth, formatPackageSize, gatewayFieldFrom, looksLikeEmail, onboardingDecision } from './makerLogic';

describe('account dialog rules', () => {
  it('sends a manual gateway and null for auto or blank', () => {
    expect(apiBaseUrlFor('  AUTO ')).toBeNull();
    expect(apiBaseUrlFor('')).toBeNull();
    expect(apiBaseUrlFor(' https://gw.example ')).toBe('https://gw.example');
  });
  it('fills the gateway field from a manual status only', () => {
    expect(gatewayFieldFrom({ gateway_mode: 'manual', api_base_url: 'https://x' })).toBe('https://x');
    expect(gatewayFieldFrom({ gateway_mode: 'manual', api_base_url: '' })).toBe('auto');
    expect(gatewayFieldFrom({ gateway_mode: 'auto', api_base_url: 'https://x' })).toBe('auto');
    expect(gatewayFieldFrom(null)).toBe('auto');
  });
  it('checks e-mail addresses only for an at sign', () => {
    expect(looksLikeEmail(' a@b ')).toBe(true);
    expect(looksLikeEmail('ab')).toBe(false);
    expect(looksLikeEmail('  ')).toBe(false);
  });
});

describe('onboarding', () => {
  it('decides once from the flag, the sign-in and the projects', () => {
    expect(onboardingDecision(true, false, 0)).toBe('nothing');
    expect(onboardingDecision(false, true, 1)).toBe('mark_completed');
    expect(onboardingDecision(false, true, 0)).toBe('open');
    expect(onboardingDecision(false, false, 3)).toBe('open');
  });
});

describe('update dialog', () => {
  it('shows sizes in MB or KB', () => {
    expect(formatPackageSize(500_000)).toBe('488 KB');
    expect(formatPackageSize(10_485_760)).toBe('10.0 MB');
    expect(formatPackageSize(0)).toBe('');
  });
  it('keeps the bar within its bounds', () => {
    expect(barWidth(0.5, 2)).toBe(2);
    expect(barWidth(120, 2)).toBe(100);
    expect(barWidth(null, 4)).toBe(4);
  });
});

describe('core texts', () => {
  it('word a failure by its kind in English and Japanese, and show the core\'s text in Chinese', async () => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const insecure = new CoreError('网关地址必须使用 https://（仅本机回环地址可用 http://）', 'auth.gateway_insecure');
    expect(coreErrorText(insecure, 'en')).toContain('https://');
    expect(coreErrorText(insecure, 'zh')).toBe(insecure.message);
    const downgrade = new CoreError('x', 'updater.downgrade', { version: '0.1.1', current: '0.1.2' });
    expect(coreErrorText(downgrade, 'ja')).toContain('v0.1.1');
    expect(coreErrorText(downgrade, 'ja')).toContain('v0.1.2');
    // Without a kind (the service's own message) the text is shown as it came.
    expect(coreErrorText('请求过于频繁', 'en')).toBe('请求过于频繁');
    // A kind not worded here: the core's text.
    expect(coreErrorText(new CoreError('某个新错误', 'updater.something_new'), 'en')).toBe('某个新错误');
    // A kind every screen shares is worded as everywhere else.
    const gone = new CoreError('研究课题不存在: case_gone', 'cases.not_found', { id: 'case_gone' });
    expect(coreErrorText(gone, 'en')).toBe('This project no longer exists (it may have been deleted in another window)\nDetails: case_gone');
    expect(coreErrorText(gone, 'zh')).toBe('这个课题已不存在（可能已在另一个窗口中删除）\n详情：研究课题不存在: case_gone');
  });

  it.each([
    ['auth.rate_limited', '请求过于频繁', 'Too many requests; wait a moment and try again.', 'リクエストが多すぎます。しばらく待ってから再試行してください。'],
    ['auth.code_rejected', '验证码错误或已过期', 'The code is wrong or has expired; check it or request a new one.', '確認コードが正しくないか、有効期限が切れています。確認するか、新しいコードを請求してください。'],
    ['auth.renewal_refused', '登录会话已失效，请重新使用邮箱验证码登录', 'The sign-in session could not be renewed; sign in again with an email code.', 'サインインのセッションを更新できませんでした。メールの確認コードで再度サインインしてください。'],
  ] as const)('word %s without a message from the service in its own words, and add no empty detail line', async (kind, zh, en, ja) => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const bare = new CoreError(zh, kind, { detail: '' });
    expect(coreErrorText(bare, 'zh')).toBe(zh);
    expect(coreErrorText(bare, 'en')).toBe(en);
    expect(coreErrorText(bare, 'ja')).toBe(ja);
    const said = new CoreError('慢一点', kind, { detail: '慢一点' });
    expect(coreErrorText(said, 'en')).toBe(`${en}\nDetails: 慢一点`);
    expect(coreErrorText(said, 'ja')).toBe(`${ja}\n詳細：慢一点`);
    expect(coreErrorText(said, 'zh')).toBe('慢一点');
  });

  it('word a step the service refused in the interface\'s language, its own message on the detail line', async () => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const bad = new CoreError('邮箱格式不正确', 'auth.send_code_failed', { detail: '邮箱格式不正确', status: '400' });
    expect(coreErrorText(bad, 'en')).toBe('Could not send the code\nDetails: 邮箱格式不正确');
    expect(coreErrorText(bad, 'ja')).toBe('確認コードを送信できませんでした\n詳細：邮箱格式不正确');
    expect(coreErrorText(bad, 'zh')).toBe('邮箱格式不正确');
    const down = new CoreError('服务器内部错误', 'auth.sync_failed', { detail: '服务器内部错误', status: '500' });
    expect(coreErrorText(down, 'en')).toBe('Could not sync the account: the sign-in service failed (error 500); try again later\nDetails: 服务器内部错误');
    expect(coreErrorText(new CoreError('发送验证码失败', 'auth.send_code_failed', { detail: '' }), 'en')).toBe('Could not send the code');
  });

  it('word a settings file the core would not write over by its own kind, the parser\'s text on the detail line', async () => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const text = '原 JSON 配置文件语法有误，已中止写入以免覆盖: 第 3 行第 1 个字符附近的写法不合 JSON 规范，请用文本编辑器改正该文件后重试。\n详情：parse error';
    const failed = new CoreError(text, 'mcp.config_write_failed', { detail: text, cause: 'mcp.config_syntax', format: 'JSON', line: '3', column: '1', parser: 'parse error' });
    expect(coreErrorText(failed, 'en')).toBe(
      "Could not update the AI app's settings file: the JSON settings file is not valid JSON near line 3, character 1. Correct it in a text editor and try again.\nDetails: parse error",
    );
    expect(coreErrorText(failed, 'ja').split('\n')).toEqual([expect.stringContaining('3 行 1 文字目'), '詳細：parse error']);
    expect(coreErrorText(failed, 'zh')).toBe(text);
    // Without a cause of its own, the file's text as it came on the detail line.
    const bare = new CoreError('x', 'mcp.config_write_failed', { detail: 'disk full' });
    expect(coreErrorText(bare, 'en')).toBe("Could not update the AI app's settings file.\nDetails: disk full");
    const exited = new CoreError('MCP HTTP 服务启动后退出 (code=Some(2))：port taken', 'mcp.server_exited', { code: 'Some(2)', detail: 'port taken' });
    expect(coreErrorText(exited, 'en')).toBe('The project server (MCP) stopped while starting.\nDetails: code=Some(2) port taken');
  });

  it.each([
    [
      { reason: 'integer_range', number: '12345678901234567890123', at: 'limits.max', why: '数字 12345678901234567890123（limits.max）超出 64 位整数范围，改写后会变成近似的小数' },
      'Details: the number 12345678901234567890123 (limits.max) is beyond the 64-bit integer range; rewriting would turn it into an approximate fraction',
      '詳細：数値 12345678901234567890123（limits.max）は 64 ビット整数の範囲を超えており、書き直すと近似の小数になります',
    ],
    [
      { reason: 'float_precision', number: '3.14159265358979323846264', at: '', why: '数字 3.14159265358979323846264（根节点）的有效位数超出改写能保留的精度' },
      'Details: the number 3.14159265358979323846264 (the root) has more significant digits than a rewrite can keep',
      '詳細：数値 3.14159265358979323846264（ルート）の有効桁数が、書き直しで保てる精度を超えています',
    ],
    [
      { reason: 'duplicate_key', key: 'theme', at: '', why: '根节点中的键 "theme" 出现了两次，改写会丢掉其中之一' },
      'Details: the key "theme" appears twice in the root object; rewriting would drop one of them',
      '詳細：ルートオブジェクト でキー "theme" が 2 回出現しており、書き直すと片方が失われます',
    ],
    [
      { reason: 'duplicate_key', key: 'k', at: 'mcpServers.a.args', why: 'mcpServers.a.args 中的键 "k" 出现了两次，改写会丢掉其中之一' },
      'Details: the key "k" appears twice in mcpServers.a.args; rewriting would drop one of them',
      '詳細：mcpServers.a.args でキー "k" が 2 回出現しており、書き直すと片方が失われます',
    ],
  ])('say why a JSON settings file cannot be kept as it is by its reason (%o)', async (fields, en, ja) => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const zh = `原 JSON 配置无法原样保留，已中止写入以免改动其内容: ${fields.why}`;
    const refused = new CoreError(zh, 'mcp.config_not_faithful', fields);
    expect(coreErrorText(refused, 'en').split('\n')[1]).toBe(en);
    expect(coreErrorText(refused, 'ja').split('\n')[1]).toBe(ja);
    expect(coreErrorText(refused, 'zh')).toBe(zh);
    // The same reason under a failed write that names it as its cause.
    const failed = new CoreError(zh, 'mcp.config_write_failed', { detail: zh, cause: 'mcp.config_not_faithful', ...fields });
    expect(coreErrorText(failed, 'en').split('\n')).toEqual([
      "Could not update the AI app's settings file: the JSON settings file could not be kept exactly as it is, so nothing in it was changed.",
      en,
    ]);
    expect(coreErrorText(failed, 'ja').split('\n')[1]).toBe(ja);
    for (const lang of ['en', 'ja'] as const) expect(coreErrorText(failed, lang), lang).not.toContain(fields.why);
  });

  // Codex's config.toml that is a folder, a .codex that is a file: the system's words only on the detail line.
  const unreadable = {
    text: '读取 config.toml 失败: Is a directory',
    fields: { detail: '读取 config.toml 失败: Is a directory', cause: 'mcp.config_unreadable', error: 'Is a directory', step: 'codex' },
  };
  const noFolder = {
    text: '创建 .codex 目录失败: Not a directory',
    fields: { detail: '创建 .codex 目录失败: Not a directory', cause: 'mcp.config_dir_failed', path: '/h/.codex', cause_detail: 'Not a directory', step: 'codex' },
  };
  it.each([
    [unreadable, 'zh', ['未能更新 AI 软件的配置文件：无法读取现有的配置文件。', '详情：Is a directory']],
    [unreadable, 'en', ["Could not update the AI app's settings file: the existing file could not be read.", 'Details: Is a directory']],
    [unreadable, 'ja', ['AI アプリの設定ファイルを更新できませんでした：既存のファイルを読み込めません。', '詳細：Is a directory']],
    [noFolder, 'zh', ['未能更新 AI 软件的配置文件：无法创建配置文件所在的文件夹。', '详情：/h/.codex: Not a directory']],
    [noFolder, 'en', ["Could not update the AI app's settings file: the folder for the settings file could not be created.", 'Details: /h/.codex: Not a directory']],
    [noFolder, 'ja', ['AI アプリの設定ファイルを更新できませんでした：設定ファイルのフォルダーを作成できません。', '詳細：/h/.codex: Not a directory']],
  ] as const)('word a settings file that cannot be read or whose folder cannot be made (%#) in %s', async (sample, lang, lines) => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    expect(coreErrorText(new CoreError(sample.text, 'mcp.config_write_failed', sample.fields), lang).split('\n')).toEqual(lines);
  });

  it.each([
    ['mcp.config_unreadable', { error: 'Permission denied' }, ['未写入：无法读取现有的配置文件。', '详情：Permission denied']],
    ['mcp.removal_unreadable', { error: 'Permission denied' }, ['未移除：无法读取配置文件。', '详情：Permission denied']],
    ['mcp.config_dir_failed', { path: '/h/x', detail: 'Not a directory' }, ['未写入：无法创建配置文件所在的文件夹。', '详情：/h/x: Not a directory']],
    ['mcp.config_file_write_failed', { path: '/h/x.toml', detail: 'No space left on device' }, ['未写入：无法写入配置文件。', '详情：/h/x.toml: No space left on device']],
  ] as const)('say in Chinese that %s left the file as it was, the system\'s words on the detail line', async (kind, fields, lines) => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    expect(coreErrorText(new CoreError('系统原文', kind, fields), 'zh').split('\n')).toEqual(lines);
  });

  it('word the removal and generated-file refusals of a settings file by their kind', async () => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const syntax = new CoreError('原 JSON 配置解析失败: parse error', 'mcp.removal_syntax', { line: '3', column: '3', parser: 'parse error' });
    expect(coreErrorText(syntax, 'en')).toBe(
      'Not removed: the JSON settings file is not valid JSON near line 3, character 3. Correct it in a text editor and try again.\nDetails: parse error',
    );
    expect(coreErrorText(syntax, 'ja').split('\n')).toEqual([expect.stringMatching(/^削除しませんでした：JSON 設定ファイルの 3 行 3 文字目付近/), '詳細：parse error']);
    expect(coreErrorText(syntax, 'zh')).toBe('原 JSON 配置解析失败\n详情：parse error');
    const unreadable = new CoreError('读取配置失败: Is a directory', 'mcp.removal_unreadable', { error: 'Is a directory' });
    expect(coreErrorText(unreadable, 'en')).toBe('Not removed: the settings file could not be read.\nDetails: Is a directory');
    expect(coreErrorText(unreadable, 'ja')).toBe('削除しませんでした：設定ファイルを読み込めません。\n詳細：Is a directory');
    const generated = new CoreError('生成的 TOML 配置未通过校验，已中止写入: 其他配置项会被改动', 'mcp.generated_config_invalid', { check: 'others_changed' });
    expect(coreErrorText(generated, 'en')).toBe(
      'Not written: the settings made for config.toml did not pass their own check, so the file was left as it was.\nDetails: other settings in it would change',
    );
    expect(coreErrorText(generated, 'ja')).toBe('書き込みませんでした：config.toml 用に作成した設定が検査に通らなかったため、ファイルはそのままです。\n詳細：ほかの設定項目が変わってしまいます');
    const parsed = new CoreError('生成的 TOML 配置未通过校验，已中止写入: expected a value', 'mcp.generated_config_invalid', { check: 'parse', detail: 'expected a value' });
    expect(coreErrorText(parsed, 'en').split('\n')[1]).toBe('Details: expected a value');
    // Under a failed uninstall that names it as its cause.
    const failed = new CoreError('原 JSON 配置解析失败: parse error', 'mcp.config_write_failed', {
      detail: '原 JSON 配置解析失败: parse error',
      cause: 'mcp.removal_syntax',
      line: '1',
      column: '1',
      parser: 'parse error',
    });
    expect(coreErrorText(failed, 'en')).toBe(
      "Could not update the AI app's settings file: the JSON settings file is not valid JSON near line 1, character 1. Correct it in a text editor and try again.\nDetails: parse error",
    );
  });

  it('word a refused line of config.toml, a JSON file of the wrong shape and what a removal left, by their codes', async () => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const inline = new CoreError('config.toml 第 2 行把 mcp_servers 写成了单行内联表…', 'mcp.config_line_refused', { line: '2', problem: 'inline_servers' });
    expect(coreErrorText(inline, 'en')).toBe(
      'config.toml was left as it was: line 2 of config.toml writes mcp_servers as one inline table (mcp_servers = { … }), so this program cannot change its own entry alone. Rewrite it as [mcp_servers.name] tables and try again.',
    );
    expect(coreErrorText(inline, 'ja')).toMatch(/^config\.toml は変更していません：config\.toml の 2 行目で mcp_servers が/);
    expect(coreErrorText(inline, 'zh')).toBe('config.toml 第 2 行把 mcp_servers 写成了单行内联表…');
    const kept = new CoreError('config.toml 第 5 行的写法…', 'mcp.config_line_refused', { line: '5', problem: 'kept_unparsable', detail: 'expected a value' });
    expect(coreErrorText(kept, 'en').split('\n')).toEqual([expect.stringMatching(/line 5 of config\.toml could not be kept as written/), 'Details: expected a value']);
    const shape = new CoreError('原配置中 mcpServers 字段不是对象，已中止写入', 'mcp.servers_not_object', { path: '/h/.cursor/mcp.json' });
    expect(coreErrorText(shape, 'en')).toBe('Not written: "mcpServers" in the JSON settings file is not an object.\nDetails: /h/.cursor/mcp.json');
    const folder = new CoreError('创建配置目录失败: Not a directory', 'mcp.config_dir_failed', { path: '/h/x', detail: 'Not a directory' });
    expect(coreErrorText(folder, 'ja')).toBe('書き込みませんでした：設定ファイルのフォルダーを作成できません。\n詳細：/h/x: Not a directory');
    // Under a failed connect that names it as its cause.
    const under = new CoreError('原配置文件根节点不是 JSON 对象，已中止写入', 'mcp.config_write_failed', {
      detail: '原配置文件根节点不是 JSON 对象，已中止写入',
      cause: 'mcp.config_root_not_object',
      path: '/h/.cursor/mcp.json',
    });
    expect(coreErrorText(under, 'en')).toBe("Could not update the AI app's settings file: the JSON settings file does not hold an object at its top.\nDetails: /h/.cursor/mcp.json");
    const noFolder = new CoreError('创建配置目录失败: Not a directory', 'mcp.config_write_failed', {
      detail: '创建配置目录失败: Not a directory',
      cause: 'mcp.config_dir_failed',
      path: '/h/.cursor',
      cause_detail: 'Not a directory',
    });
    expect(coreErrorText(noFolder, 'en')).toBe("Could not update the AI app's settings file: the folder for the settings file could not be created.\nDetails: /h/.cursor: Not a directory");
    // A generated text that does not parse: the parser's words, not the core's sentence, on the details line.
    const unparsed = new CoreError('生成的 TOML 配置未通过校验，已中止写入: expected a value', 'mcp.config_write_failed', {
      detail: '生成的 TOML 配置未通过校验，已中止写入: expected a value',
      cause: 'mcp.generated_config_invalid',
      check: 'parse',
      cause_detail: 'expected a value',
    });
    expect(coreErrorText(unparsed, 'en').split('\n')[1]).toBe('Details: expected a value');
    expect(coreErrorText(unparsed, 'ja').split('\n')[1]).toBe('詳細：expected a value');
    // Each file a removal left, with why in the user's words.
    const left = new CoreError('未能从 WorkBuddy 的以下配置文件中移除…', 'mcp.remove_incomplete', {
      client: 'WorkBuddy',
      files: '/h/a.json（原 JSON 配置解析失败: x）；/h/b.json（移除后条目仍在）；/h/c.json（奇怪）',
      paths: '/h/a.json\n/h/b.json\n/h/c.json',
      reasons: 'mcp.removal_syntax\nentry_remains\nedit_failed',
    });
    expect(coreErrorText(left, 'en').split('\n')[1]).toBe(
      'Details: /h/a.json (the file is not valid JSON); /h/b.json (the entry is still there after the removal); /h/c.json (the file could not be edited)',
    );
    expect(coreErrorText(left, 'ja').split('\n')[1]).toBe('詳細：/h/a.json（ファイルが正しい JSON ではありません）；/h/b.json（削除後も項目が残っています）；/h/c.json（ファイルを編集できません）');
    expect(coreErrorText(left, 'zh')).toBe('未能从 WorkBuddy 的以下配置文件中移除…');
  });

  it.each([
    ['algorithm', { detail: 'rsa' }, 'Details: rsa'],
    ['payload_encoding', { detail: 'Invalid padding' }, 'Details: Invalid padding'],
    ['signature_encoding', { detail: 'Invalid padding' }, 'Details: Invalid padding'],
    ['signature_length', {}, ''],
    ['public_key', { detail: '未配置更新签名公钥' }, ''],
    ['public_key', { key_problem: 'missing', detail: '未配置更新签名公钥' }, 'Details: no update key is built into this version'],
    ['public_key', { key_problem: 'encoding', detail: 'Base64 无效' }, 'Details: the built-in update key is not valid Base64'],
    ['public_key', { key_problem: 'length', detail: '公钥长度应为 32 字节' }, 'Details: the built-in update key does not have 32 bytes'],
    ['public_key', { key_problem: 'not_ed25519', detail: '不是有效的 Ed25519 公钥' }, 'Details: the built-in update key is not a valid Ed25519 key'],
    ['platform', { want: 'linux-x86_64', got: 'macos-x86_64' }, 'Details: linux-x86_64 ← macos-x86_64'],
    ['no_manifest', {}, ''],
  ] as const)('say why a release manifest was refused (%s) in the user\'s language', async (reason, fields, detail) => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const refused = new CoreError('更新清单被拒绝', 'updater.manifest_rejected', { reason, ...fields });
    const [head, ...rest] = coreErrorText(refused, 'en').split('\n');
    expect(head).toMatch(/^The update was refused: /);
    expect(/[\u4e00-\u9fff]/.test(head)).toBe(false);
    expect(rest.join('\n')).toBe(detail);
    expect(coreErrorText(refused, 'ja')).toMatch(/^アップデートを拒否しました：/);
    expect(coreErrorText(refused, 'zh')).toBe('更新清单被拒绝');
  });

  it('put a transport error on a detail line after the system words in English and Japanese', async () => {
    const { coreErrorText } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    const gateway = { gateway: 'https://gw.example', detail: "Couldn't connect to server" };
    const cases = [
      { kind: 'updater.gateway_unreachable', fields: gateway, lang: 'en', want: "Cannot reach the update gateway (https://gw.example).\nDetails: Couldn't connect to server" },
      { kind: 'updater.gateway_unreachable', fields: gateway, lang: 'ja', want: "アップデートゲートウェイに接続できません（https://gw.example）。\n詳細：Couldn't connect to server" },
      { kind: 'updater.gateway_status', fields: { gateway: 'https://gw.example', detail: 'HTTP 502 Bad Gateway' }, lang: 'en', want: 'The update gateway (https://gw.example) answered with an error.\nDetails: HTTP 502 Bad Gateway' },
      { kind: 'auth.unreachable', fields: { url: 'https://gw.example', detail: 'Timeout was reached' }, lang: 'en', want: 'Cannot reach the sign-in server (https://gw.example).\nDetails: Timeout was reached' },
      { kind: 'updater.gateway_unreachable', fields: gateway, lang: 'zh', want: "连接更新网关失败（https://gw.example）。\n详情：Couldn't connect to server" },
      { kind: 'updater.download_failed', fields: { detail: 'mirror 1: HTTP 404' }, lang: 'zh', want: '更新包下载或完整性校验失败。\n详情：mirror 1: HTTP 404' },
      { kind: 'updater.download_failed', fields: { detail: 'mirror 1: HTTP 404' }, lang: 'ja', want: 'アップデートのダウンロードまたは検証に失敗しました。\n詳細：mirror 1: HTTP 404' },
    ] as const;
    for (const c of cases) {
      const failure = new CoreError("连接更新网关失败 (https://gw.example): Couldn't connect to server", c.kind, c.fields);
      expect(coreErrorText(failure, c.lang)).toBe(c.want);
    }
  });

  it('word the update progress from its stage and counts, and show the core line in Chinese', async () => {
    const { progressText } = await import('./coreTexts');
    const cases = [
      { p: { stage: 'downloading', downloaded_bytes: 1048576, total_bytes: 3145728, message: '正在下载更新包 (1.0 MB / 3.0 MB)…' }, lang: 'en', want: 'Downloading the update (1.0 MB / 3.0 MB)…' },
      { p: { stage: 'downloading', downloaded_bytes: 1572864, total_bytes: 0, message: '正在下载更新包 (1.5 MB)…' }, lang: 'ja', want: 'アップデートをダウンロード中 (1.5 MB)…' },
      { p: { stage: 'downloading', downloaded_bytes: 0, mirror: 1, message: '正在连接高速镜像下载更新包…' }, lang: 'en', want: 'Connecting to the download mirror…' },
      { p: { stage: 'downloading', downloaded_bytes: 0, mirror: 2, message: 'any text' }, lang: 'ja', want: '予備のミラーに切り替えています…' },
      // The fixed lines go by their stage, whatever their text.
      { p: { stage: 'verifying', message: 'reworded' }, lang: 'en', want: 'Downloaded; verifying the SHA-256 digest…' },
      { p: { stage: 'mounting', message: 'reworded' }, lang: 'ja', want: 'アップデートを展開し、アプリケーションを確認しています…' },
      { p: { stage: 'installing', message: 'reworded' }, lang: 'en', want: 'Application checked; installing the new version and restarting…' },
      { p: { stage: 'verifying', message: '下载完成，正在校验 SHA-256 哈希完整性…' }, lang: 'zh', want: '下载完成，正在校验 SHA-256 哈希完整性…' },
      { p: { stage: 'restarting', message: '更新已完成校验，正在重启 vANTREL / Tamsard…' }, lang: 'en', want: 'Update verified; restarting Product…' },
      // The interface's own first line is already in the page's language.
      { p: { stage: 'downloading', downloaded_bytes: 0, message: 'Initializing secure OTA channel…' }, lang: 'en', want: 'Initializing secure OTA channel…' },
    ] as const;
    for (const c of cases) expect(progressText(c.p, c.lang, 'Product')).toBe(c.want);
  });

  it('word the gateway label by its region and country, and show the core label in Chinese', async () => {
    const { gatewayRegionText } = await import('./coreTexts');
    const han = /[\u4e00-\u9fff]/;
    const regions = ['env_pinned', 'manual', 'default', 'cn_backup', 'cn', 'overseas', 'global', 'auto', 'auto_cn', 'auto_country'];
    for (const region of regions) {
      const status = { gateway_region: region, gateway_region_label: '中文标签', detected_country: 'JP' };
      expect(gatewayRegionText(status, 'zh')).toBe('中文标签');
      expect(han.test(gatewayRegionText(status, 'en')), region).toBe(false);
      expect(gatewayRegionText(status, 'ja'), region).not.toBe('中文标签');
    }
    expect(gatewayRegionText({ gateway_region: 'auto_country', detected_country: 'JP' }, 'en')).toBe('Auto by IP (JP → Cloudflare)');
    expect(gatewayRegionText({ gateway_region: 'overseas', detected_country: 'DE' }, 'ja')).toContain('DE');
    // A region this interface does not know: the core's label.
    expect(gatewayRegionText({ gateway_region: 'new_one', gateway_region_label: '新区域' }, 'en')).toBe('新区域');
    expect(gatewayRegionText(null, 'en')).toBe('');
  });
});

describe('the failures the interface words itself', () => {
  it('word every kind of the shared table in English and Japanese from its fields', async () => {
    const { readFileSync } = await import('node:fs');
    const { coreErrorText, WORDED_KINDS } = await import('./coreTexts');
    const { CoreError } = await import('../../core/coreError');
    // Every kind is worded through the one table of core/coreError.ts; the account, update and
    // outside-AI kinds are these screens' own group of it. An import's and the speech engine's
    // kinds are worded by their rows (views/import, views/live), an export's under the answer it
    // exports (views/deliverables), the folder prompt's by the prompt (core/fileBrowser.ts); the
    // two sign-in kinds the compute refusals name beside the other compute refusals.
    const { SHARED_KIND_NAMES: EVERY_VIEW } = await import('../../core/coreError');
    const ELSEWHERE = ['probe.', 'import.', 'live_audio.', 'study.', 'browse.'];
    const OURS = ['auth.', 'updater.', 'mcp.'];
    const BESIDE_COMPUTE = ['auth.not_signed_in', 'auth.session_expired'];
    const every = (JSON.parse(readFileSync(new URL('../../../../tests/data/error_kinds.json', import.meta.url), 'utf8')).kinds as {
      kind: string;
      fields: Record<string, string>;
      zh: string;
    }[]);
    for (const k of every) if (!ELSEWHERE.some((prefix) => k.kind.startsWith(prefix))) expect(EVERY_VIEW, k.kind).toContain(k.kind);
    const table = every.filter((k) => OURS.some((prefix) => k.kind.startsWith(prefix)) && !BESIDE_COMPUTE.includes(k.kind));
    expect([...WORDED_KINDS].sort()).toEqual(table.map((k) => k.kind).sort());
    for (const kind of WORDED_KINDS) expect(EVERY_VIEW).toContain(kind);
    // The Chinese reason a settings file cannot be kept as it is ("why"), and the files a removal
    // left with their Chinese reasons ("files"), are said by their codes ("reasons", "problem").
    const CODES = ['reason', 'check', 'why', 'files', 'reasons', 'problem'];
    const han = /[\u4e00-\u9fff]/;
    const kana = /[\u3040-\u30ff]/;
    for (const k of table) {
      const failure = new CoreError(k.zh, k.kind, k.fields);
      // In Chinese the core's sentence, or the same words with its raw text on a detail line.
      const zh = coreErrorText(failure, 'zh');
      if (zh !== k.zh) {
        expect(zh, k.kind).toContain('\n详情：');
        for (const value of Object.values(k.fields)) expect(zh, k.kind).toContain(value);
      }
      // A field that is a code the words say (why a manifest was refused) is not shown itself.
      const shown = Object.entries(k.fields).filter(([key]) => !CODES.includes(key)).map(([, value]) => value);
      for (const lang of ['en', 'ja'] as const) {
        const worded = coreErrorText(failure, lang);
        for (const value of shown) expect(worded, `${k.kind} ${lang}`).toContain(value);
        let rest = worded;
        for (const value of shown) rest = rest.replace(value, '');
        // English has no Chinese left once the fields are taken out; Japanese is written in kana.
        if (lang === 'en') expect(han.test(rest), `${k.kind}: ${worded}`).toBe(false);
        else expect(kana.test(rest), `${k.kind}: ${worded}`).toBe(true);
      }
    }
  });
});
