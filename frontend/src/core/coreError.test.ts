import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { CoreError, failureMessage, SHARED_KIND_NAMES, sharedKindText } from './coreError';

describe('failures of a shared kind, worded by the interface', () => {
  const busy = new CoreError('删除文献失败: 课题文献库正忙（后台任务正在写入），请稍候几秒再试\n详情：database is locked', 'db.busy', {
    detail: 'database is locked',
  });

  it.each([
    ['en', 'The project library is busy (a background task or another window is writing to it); try again in a few seconds\nDetails: database is locked'],
    ['ja', 'プロジェクトのデータベースが使用中です（バックグラウンド処理か別のウィンドウが書き込んでいます）。数秒後にもう一度お試しください\n詳細：database is locked'],
  ] as const)('a busy database in %s: the words, the engine\'s text only on the detail line', (lang, want) => {
    expect(sharedKindText(busy, lang)).toBe(want);
    expect(sharedKindText(busy, lang)?.split('\n')[0]).not.toContain('database is locked');
  });

  it('leaves Chinese, other kinds and bare texts to the core\'s own text', () => {
    expect(sharedKindText(busy, 'zh')).toBeNull();
    expect(sharedKindText(new CoreError('x', 'import.something_new'), 'en')).toBeNull();
    expect(sharedKindText('database is locked', 'en')).toBeNull();
    expect(sharedKindText(new Error('database is locked'), 'en')).toBeNull();
  });
});

type Sample = { kind: string; fields: Record<string, string>; zh: string };
// The shared layers' kinds the core's tests tie to the table; the busy database is worded by its
// detail alone.
const OWN = ['output.', 'app.', 'cases.', 'case_groups.', 'ai.', 'db.no_rows', 'db.constraint', 'documents.', 'edits.', 'case_folders.', 'plans.', 'search.', 'endpoint.', 'settings.', 'live_audio.level_refused', 'live_audio.not_http_address', 'live_audio.plain_http_key', 'live_audio.empty_frame', 'live_audio.asr_unreachable', 'live_audio.asr_http_status', 'live_audio.match_failed', 'auth.not_signed_in', 'auth.session_expired', 'mirror.', 'translate.', 'chat.', 'pages.', 'analysis.', 'study.bibliography_failed', 'redaction.', 'review.', 'deliverables.', 'engine.', 'native_doc.', 'batch.', 'staging.', 'case_vocab.', 'organize.'];
const owned = (kind: string) => OWN.some((prefix) => kind.startsWith(prefix));
const table = (
  JSON.parse(readFileSync(new URL('../../../tests/data/error_kinds.json', import.meta.url), 'utf8')).kinds as Sample[]
).filter((k) => owned(k.kind));

// The refusals the readiness check also foresees before a call: in Chinese the interface's words
// are the core's text itself, so either reads the same.
const SAID_AS_THE_CORE = ['endpoint.level_blocked', 'endpoint.no_route', 'endpoint.missing_key', 'endpoint.no_model'];

// The fields a worded text names as they came: places and names the user chose.
const SHOWN = ['path', 'folder', 'name', 'source', 'destination'];

describe('the shared failures made from their fields, worded by the interface', () => {
  it('word every kind of the shared table that they own, in English and Japanese from its fields', () => {
    expect(table.map((k) => k.kind).sort()).toEqual(SHARED_KIND_NAMES.filter(owned).sort());
    const han = /[\u4e00-\u9fff]/;
    const kana = /[\u3040-\u30ff]/;
    for (const k of table) {
      const failure = new CoreError(k.zh, k.kind, k.fields);
      // In Chinese the core's text, or the interface's words with the core's text as the detail
      // (a plain kind: the same words).
      // A core's text that ends in the system's words after a colon: its words, those words on
      // the detail line.
      const zh = sharedKindText(failure, 'zh');
      const apart = zh?.split('\n') ?? [];
      const rejoined = apart.length === 2 && apart[1].startsWith('详情：') && [': ', '：', ':'].some((colon) => `${apart[0]}${colon}${apart[1].slice(3)}` === k.zh);
      if (rejoined) expect(failureMessage(failure, 'zh'), k.kind).toBe(zh);
      else if (zh === null || k.kind.startsWith('search.') || SAID_AS_THE_CORE.includes(k.kind)) expect(failureMessage(failure, 'zh'), k.kind).toBe(k.zh);
      else expect(apart, k.kind).toEqual([expect.stringMatching(/^[^\n]*[\u4e00-\u9fff]/), `详情：${k.zh}`]);
      for (const lang of ['en', 'ja'] as const) {
        const worded = sharedKindText(failure, lang) ?? '';
        let rest = worded;
        for (const key of SHOWN) {
          const value = k.fields[key];
          if (value === undefined) continue;
          expect(worded, `${k.kind} ${lang}`).toContain(value);
          rest = rest.replace(value, '');
        }
        if (lang === 'en') expect(han.test(rest), `${k.kind}: ${worded}`).toBe(false);
        else expect(kana.test(rest), `${k.kind}: ${worded}`).toBe(true);
      }
    }
  });

  it('say what stands where a file was asked for, and why a file there is kept', () => {
    const at = (target: string) => new CoreError('x', 'output.not_a_file', { path: '/d/p', target });
    expect(sharedKindText(at('fifo'), 'en')).toBe('Not saved: the chosen place is a pipe (FIFO), not a regular file: /d/p');
    expect(sharedKindText(at('device'), 'ja')).toContain('デバイス');
    expect(sharedKindText(at('broken_link'), 'en')).toContain('a link to nothing');
    const kept = (reason: string) => new CoreError('x', 'output.protected_file', { path: '/d/f', reason });
    expect(sharedKindText(kept('read_only'), 'en')).toBe('Not replaced: it is read-only: /d/f');
    expect(sharedKindText(kept('other_owner'), 'ja')).toContain('別のユーザー');
    const crop = new CoreError('x', 'ai.crop_invalid', { rect: '0.5,0.5,0.5,0.6', reason: 'empty' });
    expect(sharedKindText(crop, 'en')).toContain('empty');
  });

  it('say that what was asked for is gone, in every language, the core\'s text only on the detail line', () => {
    const gone = new CoreError('研究课题不存在: Query returned no rows', 'db.no_rows', { detail: 'Query returned no rows' });
    expect(failureMessage(gone, 'zh')).toBe('要找的内容已不存在（可能已被删除或移走）\n详情：研究课题不存在: Query returned no rows');
    expect(failureMessage(gone, 'en').split('\n')).toEqual([
      'What was asked for no longer exists (it may have been deleted or moved)',
      'Details: 研究课题不存在: Query returned no rows',
    ]);
    expect(failureMessage(gone, 'ja').split('\n')[0]).not.toContain('Query returned no rows');
  });

  it.each([
    ['zh', '这份文献已不存在（可能已被删除）', '详情：文献不存在: doc_bd44ef9b3c01'],
    ['en', 'This document no longer exists (it may have been deleted)', 'Details: doc_bd44ef9b3c01'],
    ['ja', 'この文献はもうありません（削除された可能性があります）', '詳細：doc_bd44ef9b3c01'],
  ] as const)('say in %s that a document is gone, its id never on the first line', (lang, first, detail) => {
    const gone = new CoreError('文献不存在: doc_bd44ef9b3c01', 'documents.not_found', { doc_id: 'doc_bd44ef9b3c01' });
    const [words, ...rest] = failureMessage(gone, lang).split('\n');
    expect(words).toBe(first);
    expect(rest).toEqual([detail]);
  });

  it('leave other failures to the caller, and give their text as it came', () => {
    expect(sharedKindText(new CoreError('词', 'updater.something_new'), 'en')).toBeNull();
    expect(failureMessage(new CoreError('更新任务正在进行中', 'updater.something_new'), 'en')).toBe('更新任务正在进行中');
    expect(failureMessage('文件不存在: /x', 'en')).toBe('文件不存在: /x');
    expect(failureMessage(new Error('boom'), 'ja')).toBe('boom');
    expect(failureMessage(new CoreError('分组不存在: A', 'case_groups.not_found', { name: 'A' }), 'en')).toBe(
      'There is no group named "A"',
    );
  });
});

describe('the account, update and outside-AI kinds, in the same table', () => {
  it('word them through the one lookup, the transport\'s text on the detail line', () => {
    const unreachable = new CoreError('无法连接授权服务器（https://gw.example）：Timeout was reached', 'auth.unreachable', {
      url: 'https://gw.example',
      detail: 'Timeout was reached',
    });
    expect(failureMessage(unreachable, 'en')).toBe('Cannot reach the sign-in server (https://gw.example).\nDetails: Timeout was reached');
    expect(failureMessage(unreachable, 'zh')).toBe('无法连接授权服务器（https://gw.example）。\n详情：Timeout was reached');
    const busy = new CoreError('更新任务正在进行中，请稍候…', 'updater.busy');
    expect(failureMessage(busy, 'ja')).toBe('アップデートを実行中です。しばらくお待ちください…');
    expect(failureMessage(busy, 'zh')).toBe(busy.message);
    const level = new CoreError('x', 'mcp.level_refused', { level: 'local_only' });
    expect(failureMessage(level, 'en').split('\n')).toHaveLength(2);
    expect(failureMessage(level, 'en').split('\n')[0]).not.toContain('local_only');
  });
});

describe('a plan the core refuses, worded by its kind', () => {
  it.each([
    ['en', 'Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1)'],
    ['ja', '有効な Base URL を入力してください（例：https://api.deepseek.com または http://127.0.0.1:11434/v1）'],
  ] as const)('a bad Base URL in %s, never the core\'s Chinese', (lang, want) => {
    const refused = new CoreError('请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）', 'plans.bad_base_url');
    expect(failureMessage(refused, lang)).toBe(want);
    expect(failureMessage(refused, 'zh')).toBe(refused.message);
  });

  it('names the field a refusal is about, and its bound', () => {
    const long = new CoreError('API Key过长（最多 4096 个字符）', 'plans.field_too_long', { field: 'api_key', limit: '4096' });
    expect(failureMessage(long, 'en')).toBe('The API key is too long (at most 4096 characters)');
    expect(failureMessage(long, 'ja')).toBe('API キーが長すぎます（最大 4096 文字）');
    expect(failureMessage(long, 'zh')).toBe('API Key过长（最多 4096 个字符）');
    const control = new CoreError('x', 'plans.field_control', { field: 'name' });
    expect(failureMessage(control, 'en')).toBe('The profile name cannot contain control or text-direction characters');
  });
});

describe('a refused search, worded by its kind in the interface language', () => {
  const bounds = JSON.parse(readFileSync(new URL('../../../runtime/core/search_bounds.json', import.meta.url), 'utf8')) as {
    max_query_chars: number;
    max_query_terms: number;
    texts: Record<string, Record<'zh' | 'en' | 'ja', string>>;
  };
  const KINDS: Record<string, [string, Record<string, string>]> = {
    nul: ['search.query_nul', {}],
    too_long: ['search.query_too_long', { limit: String(bounds.max_query_chars), count: '5000' }],
    too_many_terms: ['search.query_too_many_terms', { limit: String(bounds.max_query_terms), count: '70' }],
    superseded: ['search.superseded', {}],
  };

  it('says what the bounds table says in each language, whatever language the core answered in', () => {
    for (const [key, [kind, fields]] of Object.entries(KINDS)) {
      // The core answered in English (its settings), the interface is in another language.
      const failure = new CoreError('The search text is too long', kind, fields);
      for (const lang of ['zh', 'en', 'ja'] as const) {
        const want = bounds.texts[key][lang].replace('{limit}', fields.limit ?? '').replace('{count}', fields.count ?? '');
        expect(failureMessage(failure, lang), `${kind} ${lang}`).toBe(want);
      }
    }
  });
});

describe('the refusals that name a level or a setting', () => {
  const fromTable = (kind: string) => {
    const k = table.find((row) => row.kind === kind);
    if (!k) throw new Error(`${kind} is not in the table`);
    return new CoreError(k.zh, k.kind, k.fields);
  };

  it.each([
    ['endpoint.level_blocked', 'en', 'Details: level local_only'],
    ['endpoint.endpoint_blocked', 'ja', '詳細：機密レベル on_premise'],
    ['live_audio.level_refused', 'en', 'Details: level local_only'],
    ['settings.not_http_address', 'en', 'Details: ftp://127.0.0.1/asr'],
    ['settings.relative_db_path', 'ja', '詳細：./x.db'],
    ['live_audio.not_http_address', 'en', 'Details: ftp://127.0.0.1/inference'],
    ['live_audio.plain_http_key', 'ja', '詳細：http://speech.example.org/v1'],
  ] as const)('%s in %s: the words first, the cause on the detail line', (kind, lang, detail) => {
    const lines = failureMessage(fromTable(kind), lang).split('\n');
    expect(lines).toHaveLength(2);
    expect(lines[1]).toBe(detail);
    expect(lines[0]).not.toMatch(/local_only|on_premise|ftp:|\.\/x\.db|example\.org/);
  });

  it('in Chinese the core\'s own text, the level by its label and its code on the detail line', () => {
    const text = failureMessage(fromTable('endpoint.no_route'), 'zh');
    expect(text.split('\n')[0]).toContain('「本地绝密」');
    expect(text.split('\n')[1]).toBe('详情：保密级别 local_only');
  });

  it('says a speech address refusal in the user\'s language, the address alone below and never a key', () => {
    const blank = new CoreError('ASR 服务地址必须以 http:// 或 https:// 开头', 'live_audio.not_http_address', { url: '' });
    expect(failureMessage(blank, 'en')).toBe('The speech recognition address must begin with http:// or https://');
    expect(failureMessage(blank, 'zh')).toBe('ASR 服务地址必须以 http:// 或 https:// 开头');
    for (const lang of ['zh', 'en', 'ja'] as const) {
      const lines = failureMessage(fromTable('live_audio.plain_http_key'), lang).split('\n');
      expect(lines[lines.length - 1]).toMatch(/^(详情：|Details: |詳細：)http:\/\/speech\.example\.org\/v1$/);
      expect(lines.join('\n')).not.toMatch(/sk-/);
    }
  });

  it('names the setting by its words in the user\'s language', () => {
    const long = new CoreError('x', 'settings.field_too_long', { field: 'asr_base_url', limit: '2048' });
    expect(failureMessage(long, 'en')).toBe('The speech recognition Base URL is too long (at most 2048 characters)');
    expect(failureMessage(long, 'ja')).toBe('音声認識の Base URLが長すぎます（最大 2048 文字）');
  });
});

describe('the failures of settings, translation and the assistant, worded by their kind', () => {
  it('say a failed translation request in the language shown, the plain words of the cause after, its raw text last', () => {
    const reason = 'The local profile "Lab Qwen" (http://127.0.0.1:1/v1) is not running.\nDetails: Connection refused';
    const failed = new CoreError(`请求翻译模型失败（qwen-local）: ${reason}`, 'translate.request_failed', { model: 'qwen-local', reason });
    expect(failureMessage(failed, 'zh')).toBe(failed.message);
    expect(failureMessage(failed, 'en').split('\n')).toEqual([
      'Translating with the model "qwen-local" failed: The local profile "Lab Qwen" (http://127.0.0.1:1/v1) is not running.',
      'Details: Connection refused',
    ]);
    expect(failureMessage(failed, 'ja').startsWith('モデル「qwen-local」での翻訳に失敗しました：')).toBe(true);
  });

  it('keep the system\'s words of a failed save on the detail line only', () => {
    const failed = new CoreError('保存配置失败: Read-only file system', 'settings.save_failed', { detail: 'Read-only file system' });
    expect(failureMessage(failed, 'zh')).toBe('设置未能保存到设置文件\n详情：保存配置失败: Read-only file system');
    expect(failureMessage(failed, 'en')).toBe('The settings could not be saved to the settings file\nDetails: Read-only file system');
    expect(failureMessage(failed, 'ja')).toBe('設定ファイルに設定を保存できませんでした\n詳細：Read-only file system');
  });

  it('say that no compute profile is set up in every language, in Chinese the core\'s own text', () => {
    const none = new CoreError('尚未配置任何算力方案，请先在「设置 → 算力配置」添加方案', 'endpoint.no_plans');
    expect(failureMessage(none, 'zh')).toBe(none.message);
    expect(failureMessage(none, 'en')).toBe('No compute profile is configured yet; add one in Settings → Compute & Local Library');
    expect(failureMessage(none, 'ja')).not.toMatch(/\n/);
  });
});

describe("an engine's answer the core could not read, worded by its kind", () => {
  const unreadable = (step: string) =>
    new CoreError(`${step}: syntax error while parsing value (oops)`, 'engine.unreadable_reply', {
      step,
      detail: 'syntax error while parsing value (oops)',
    });

  it.each([
    ['zh', '解析课题档案要素失败\n详情：syntax error while parsing value (oops)'],
    ['en', "Reading the project's profile: the analysis engine's answer could not be read\nDetails: syntax error while parsing value (oops)"],
    ['ja', '課題プロフィールの読み取り：分析エンジンの応答を読み取れませんでした\n詳細：syntax error while parsing value (oops)'],
  ] as const)('names the step in %s, the reader\'s words only on the detail line', (lang, want) => {
    expect(failureMessage(unreadable('解析课题档案要素失败'), lang)).toBe(want);
  });

  it.each([
    ['en', "The analysis engine's answer could not be read\nDetails: 某个新步骤失败: syntax error while parsing value (oops)"],
    ['ja', '分析エンジンの応答を読み取れませんでした\n詳細：某个新步骤失败: syntax error while parsing value (oops)'],
  ] as const)('keeps a step without words of its own on the detail line in %s', (lang, want) => {
    expect(failureMessage(unreadable('某个新步骤失败'), lang)).toBe(want);
  });
});

describe('an engine that ended in failure, worded by its kind', () => {
  const cause = '无法连接模型服务：[Errno 111] Connection refused';
  const failed = (step: string) => new CoreError(`${step}: ${cause}`, 'engine.failed', { step, detail: cause });

  it.each([
    ['zh', `生成文稿大纲失败\n详情：${cause}`],
    ['en', `Drafting the outline failed\nDetails: ${cause}`],
    ['ja', `アウトラインの作成に失敗しました\n詳細：${cause}`],
  ] as const)('names the step in %s, what the engine said on the detail line', (lang, want) => {
    expect(failureMessage(failed('生成文稿大纲失败'), lang)).toBe(want);
  });

  it('keeps a step without words of its own on the detail line', () => {
    expect(failureMessage(failed('某个新步骤失败'), 'en')).toBe(`The analysis engine failed\nDetails: 某个新步骤失败: ${cause}`);
  });
});

describe('a call the core refuses before any command runs, worded by its kind', () => {
  const badArgs = new CoreError('invalid args for command `list_cases`: expected a JSON object', 'app.invalid_args', {
    command: 'list_cases',
    arg: '',
    detail: 'expected a JSON object',
  });
  it.each([
    ['zh', '命令「list_cases」的参数无效\n详情：invalid args for command `list_cases`: expected a JSON object'],
    ['en', 'The call of "list_cases" was refused: its arguments are not valid\nDetails: invalid args for command `list_cases`: expected a JSON object'],
    ['ja', '「list_cases」の呼び出しを拒否しました：引数が正しくありません\n詳細：invalid args for command `list_cases`: expected a JSON object'],
  ] as const)('arguments that are no object in %s, the core\'s text on the detail line', (lang, want) => {
    expect(failureMessage(badArgs, lang)).toBe(want);
  });

  it('words a background job that failed without a command, in every language', () => {
    const job = new CoreError('后台任务执行异常: task 3 panicked', 'app.unexpected_failure', { command: '', detail: 'task 3 panicked' });
    expect(failureMessage(job, 'en').split('\n')).toEqual([
      'A background task failed unexpectedly; try again',
      'Details: 后台任务执行异常: task 3 panicked',
    ]);
    expect(failureMessage(job, 'zh').split('\n')[0]).toBe('后台任务意外失败，请重试');
    expect(failureMessage(job, 'ja').split('\n')[0]).toBe('バックグラウンド処理が予期せず失敗しました。もう一度お試しください');
  });
});

describe("a core's Chinese text that ends in the system's words", () => {
  it.each([
    ['mirror.copy_failed', '复制文件失败 /a/x.pdf -> /b/x.pdf: No space left on device', { detail: 'No space left on device' }, ['复制文件失败 /a/x.pdf -> /b/x.pdf', '详情：No space left on device']],
    ['translate.http_status', '翻译接口返回错误 HTTP 429: rate limit exceeded', { status: '429', detail: 'rate limit exceeded' }, ['翻译接口返回错误 HTTP 429', '详情：rate limit exceeded']],
    ['pages.library_root_unreachable', '无法定位文献库根目录：No such file or directory', { path: '/v', error: 'No such file or directory' }, ['无法定位文献库根目录', '详情：No such file or directory']],
    // Other words after the colon, a text of more lines, or the words alone: shown as the core wrote them.
    ['mirror.copy_failed', '复制文件失败: 磁盘已满', { detail: 'No space left on device' }, ['复制文件失败: 磁盘已满']],
    ['chat.engine_failed', '对话边车异常: ValueError\nbad config', { detail: 'ValueError\nbad config' }, ['对话边车异常: ValueError', 'bad config']],
    ['analysis.failed', 'ValueError: x', { detail: 'ValueError: x' }, ['ValueError: x']],
  ] as const)('%s: in Chinese its words first, those words only on the detail line (%#)', (kind, text, fields, lines) => {
    expect(failureMessage(new CoreError(text, kind, fields), 'zh').split('\n')).toEqual(lines);
  });
});

describe('the last refusals that came without a kind, worded by their kind', () => {
  const sample = (kind: string) => {
    const k = table.find((entry) => entry.kind === kind);
    if (!k) throw new Error(`${kind} is not in the shared table`);
    return new CoreError(k.zh, k.kind, k.fields);
  };
  it.each([
    ['native_doc.original_unreadable', 'en', ['The original file of this document could not be read', 'Details: Permission denied']],
    ['native_doc.original_unreadable', 'ja', ['この文献の原本ファイルを読み込めませんでした', '詳細：Permission denied']],
    ['native_doc.original_unreadable', 'zh', ['无法读取这份文献的原件文件', '详情：读取文本原件失败: Permission denied']],
    ['batch.unsafe_case_id', 'en', ["Nothing was imported: this project's id cannot be used to name its import folders", 'Details: case_../x']],
    ['batch.unsafe_case_id', 'ja', ['取り込みませんでした：この課題の ID は取り込み用フォルダーの名前に使えません', '詳細：case_../x']],
    ['batch.unsafe_case_id', 'zh', ['未导入：这个课题的编号不能用作导入文件夹的名称', '详情：研究课题编号无效，无法导入: case_../x']],
    ['translate.unreadable_reply', 'en', ["The translation service's answer could not be read; try again or check the model settings", expect.stringMatching(/^Details: \[json\.exception/)]],
    ['translate.unreadable_reply', 'ja', ['翻訳サービスの応答を読み取れませんでした。もう一度お試しいただくか、モデルの設定を確認してください', expect.stringMatching(/^詳細：\[json\.exception/)]],
    ['translate.unreadable_reply', 'zh', ['无法读取翻译服务的应答，请重试或检查模型配置', expect.stringMatching(/^详情：解析翻译接口响应失败: \[json\.exception/)]],
    ['translate.client_failed', 'zh', ['翻译请求未能发出：本程序的网络组件无法启动。请检查证书设置或重新安装本程序后重试', '详情：初始化翻译 HTTP 客户端失败: cannot read the CA file named by VANTREL_TLS_CA_FILE: /etc/ssl/lab-ca.pem']],
    ['translate.client_failed', 'en', ["The translation request was not sent: the app's network component could not start. Check the certificate settings or reinstall the app, then try again", 'Details: cannot read the CA file named by VANTREL_TLS_CA_FILE: /etc/ssl/lab-ca.pem']],
    ['translate.client_failed', 'ja', ['翻訳リクエストを送信できませんでした：アプリのネットワーク機能を開始できません。証明書の設定を確認するか、アプリを再インストールしてから再試行してください', '詳細：cannot read the CA file named by VANTREL_TLS_CA_FILE: /etc/ssl/lab-ca.pem']],
    ['translate.empty_reply', 'en', ['The translation model answered with no text; try again or check the model settings']],
    ['translate.empty_reply', 'zh', ['翻译模型返回了空内容，请重试或检查模型配置。']],
    ['translate.unstructured_reply', 'ja', ['モデルの応答から各ブロックの訳文を読み取れませんでした。もう一度お試しください']],
    ['cases.not_found', 'zh', ['这个课题已不存在（可能已在另一个窗口中删除）', '详情：研究课题不存在: case_gone']],
    ['cases.not_found', 'en', ['This project no longer exists (it may have been deleted in another window)', 'Details: case_gone']],
    ['cases.not_found', 'ja', ['この課題はもうありません（別のウィンドウで削除された可能性があります）', '詳細：case_gone']],
    ['deliverables.title_nul', 'en', ['Not exported: the title contains a NUL character (\\0); remove it and export again']],
    ['deliverables.title_nul', 'zh', ['标题中含有空字符 (NUL)']],
  ] as const)('%s in %s: the words first, the raw cause only on the detail line', (kind, lang, lines) => {
    expect(failureMessage(sample(kind), lang).split('\n')).toEqual(lines);
  });

  it('word an output folder left blank for an organizing export by the kind of a missing place', () => {
    const blank = new CoreError('导出实体文献目录失败: 未指定目标文件夹', 'output.missing');
    expect(failureMessage(blank, 'en')).toBe('No place to save was chosen');
    expect(failureMessage(blank, 'ja')).toBe('保存先が指定されていません');
    expect(failureMessage(blank, 'zh')).toBe('导出实体文献目录失败: 未指定目标文件夹');
  });
});

describe('a service the core names by its own words', () => {
  it('is named in the interface\'s language, and an address left empty reads as missing, not blocked', () => {
    const missing = new CoreError('尚未填写「向量接口」的地址，未连接任何服务', 'endpoint.missing_url', { name: '向量接口' });
    expect(failureMessage(missing, 'en')).toBe('No address was entered for the embedding service; nothing was contacted');
    expect(failureMessage(missing, 'ja')).toBe('埋め込み（ベクトル）サービスのアドレスが入力されていません。どこにも接続していません');
    expect(failureMessage(missing, 'zh')).toBe('尚未填写「向量接口」的地址，未连接任何服务');
    const blocked = new CoreError('x', 'endpoint.endpoint_blocked', { name: '语音转写服务', level: 'local_only', url: 'https://asr.example.com/v1' });
    expect(failureMessage(blocked, 'en')).toContain('"the speech-to-text service" (https://asr.example.com/v1)');
  });
});
