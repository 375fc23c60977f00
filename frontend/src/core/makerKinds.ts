// The failures of the account, update and outside-AI (MCP) screens, worded by their kind as the
// kinds every screen shares (core/coreError.ts takes them in). A kind without Chinese words is
// the core's own text in Chinese; the transport's or reader's own text goes on a detail line of
// its own, after the system's words.
import type { KindWords } from './kindWords';
import { DETAILS, fieldDetail } from './detailLine';
import { levelDetailLine, securityLevelLabel } from './vocab';

const detail = fieldDetail('detail');
const level = (f: Readonly<Record<string, string>>, lang: 'zh' | 'en' | 'ja') => levelDetailLine(f.level ?? '', lang);

type Fields = Readonly<Record<string, string>>;

/** What a refusal adds when the service itself failed (it answered a 5xx status). */
function serviceSide(f: Fields, lang: 'en' | 'ja'): string {
  const status = Number(f.status ?? '');
  if (!(status >= 500 && status < 600)) return '';
  return lang === 'en' ? `: the sign-in service failed (error ${status}); try again later` : `：認証サービスでエラーが発生しました（エラー ${status}）。しばらくしてから再試行してください`;
}

// Why a release manifest could not be checked, by the refusal's reason.
const MANIFEST_REASONS: Record<string, readonly [string, string]> = {
  algorithm: ['its release manifest is signed with an algorithm this version does not accept (only Ed25519)', 'リリースマニフェストの署名方式に対応していません（Ed25519 のみ）'],
  payload_encoding: ['its release manifest is not valid Base64', 'リリースマニフェストの Base64 が正しくありません'],
  signature_encoding: ["its release manifest's signature is not valid Base64", 'リリースマニフェストの署名の Base64 が正しくありません'],
  signature_length: ["its release manifest's Ed25519 signature does not have 64 bytes", 'リリースマニフェストの Ed25519 署名が 64 バイトではありません'],
  public_key: ["this version's built-in update key cannot be used to check it", 'このバージョンに組み込まれた検証用の公開鍵を使えません'],
  platform: ['the release is for another platform', 'このリリースは別のプラットフォーム用です'],
  no_manifest: ['the update service sent no signed release manifest', 'アップデートサービスから署名付きリリースマニフェストが届きませんでした'],
};

// Why this version's built-in update key cannot be used, by its problem.
const KEY_PROBLEMS: Record<string, readonly [string, string]> = {
  missing: ['no update key is built into this version', 'このバージョンには検証用の公開鍵が組み込まれていません'],
  encoding: ['the built-in update key is not valid Base64', '組み込まれた公開鍵の Base64 が正しくありません'],
  length: ['the built-in update key does not have 32 bytes', '組み込まれた公開鍵が 32 バイトではありません'],
  not_ed25519: ['the built-in update key is not a valid Ed25519 key', '組み込まれた公開鍵は有効な Ed25519 鍵ではありません'],
};

// Why printing a JSON settings file again would change it, by the refusal's reason; `at` is the
// dotted path of the value or object, empty for the root.
function notFaithfulWhy(f: Fields, lang: 'zh' | 'en' | 'ja'): string {
  const en = lang === 'en';
  const at = f.at || (en ? 'the root' : 'ルート');
  switch (f.reason) {
    case 'integer_range':
      return en
        ? `the number ${f.number ?? ''} (${at}) is beyond the 64-bit integer range; rewriting would turn it into an approximate fraction`
        : `数値 ${f.number ?? ''}（${at}）は 64 ビット整数の範囲を超えており、書き直すと近似の小数になります`;
    case 'float_precision':
      return en
        ? `the number ${f.number ?? ''} (${at}) has more significant digits than a rewrite can keep`
        : `数値 ${f.number ?? ''}（${at}）の有効桁数が、書き直しで保てる精度を超えています`;
    case 'duplicate_key':
      return en
        ? `the key "${f.key ?? ''}" appears twice in ${f.at || 'the root object'}; rewriting would drop one of them`
        : `${f.at || 'ルートオブジェクト'} でキー "${f.key ?? ''}" が 2 回出現しており、書き直すと片方が失われます`;
    default:
      return '';
  }
}
const notFaithfulDetail = (f: Fields, lang: 'zh' | 'en' | 'ja') => {
  if (lang === 'zh') return fieldDetail('why')(f, lang);
  const why = notFaithfulWhy(f, lang);
  return why ? `${DETAILS[lang]}${why}` : '';
};

// What the check of the TOML made for the client found, by its "check".
const GENERATED_CHECKS: Record<string, readonly [string, string]> = {
  table_missing: ["the new text lacks this program's table", '新しい内容にこのプログラムの表がありません'],
  table_left: ["this program's table is still in it", 'このプログラムの表がまだ残っています'],
  others_changed: ['other settings in it would change', 'ほかの設定項目が変わってしまいます'],
};
const generatedDetail = (f: Fields, lang: 'zh' | 'en' | 'ja') => {
  if (lang === 'zh' || f.check === 'parse' || !GENERATED_CHECKS[f.check ?? '']) return fieldDetail('detail')(f, lang);
  return `${DETAILS[lang]}${GENERATED_CHECKS[f.check ?? ''][lang === 'en' ? 0 : 1]}`;
};

// Where a settings file does not parse, after "Not written".
function syntaxWords(f: Fields, lang: 'zh' | 'en' | 'ja'): string {
  const format = f.format ?? '';
  if (lang === 'en') {
    const place = f.line ? ` near line ${f.line}, character ${f.column ?? ''}` : '';
    return `: the ${format} settings file is not valid ${format}${place}. Correct it in a text editor and try again.`;
  }
  const place = f.line ? `の ${f.line} 行 ${f.column ?? ''} 文字目付近` : '';
  return `：${format} 設定ファイル${place}が ${format} の書式に合っていません。テキストエディターで修正してから再試行してください。`;
}

// What a line of the user's config.toml does that stops the edit, by its "problem".
const LINE_PROBLEMS: Record<string, readonly [string, string]> = {
  inline_servers: [
    'writes mcp_servers as one inline table (mcp_servers = { … }), so this program cannot change its own entry alone. Rewrite it as [mcp_servers.name] tables and try again.',
    'で mcp_servers が 1 行のインラインテーブル（mcp_servers = { … }）として書かれているため、このプログラムの項目だけを変更できません。[mcp_servers.名前] のテーブル形式に書き直してから再試行してください。',
  ],
  kept_unparsable: [
    'could not be kept as written once this program\'s entry was taken out. Check that line in a text editor and try again.',
    'は、このプログラムの項目を取り除くと元の書き方を保てません。テキストエディターでその行を確認してから再試行してください。',
  ],
  unknown_form: [
    'holds this program\'s entry in a form it does not recognise. Delete that entry in a text editor and try again.',
    'に、このプログラムが認識できない書き方の項目があります。テキストエディターでその項目を削除してから再試行してください。',
  ],
  would_change: [
    'holds a setting that a rewrite would change. Check that line in a text editor and try again.',
    'の設定項目が書き直しで変わってしまいます。テキストエディターでその行を確認してから再試行してください。',
  ],
};
function lineWords(f: Fields, lang: 'zh' | 'en' | 'ja'): string {
  const words = (LINE_PROBLEMS[f.problem ?? ''] ?? LINE_PROBLEMS.would_change)[lang === 'en' ? 0 : 1];
  return lang === 'en' ? `: line ${f.line ?? ''} of config.toml ${words}` : `：config.toml の ${f.line ?? ''} 行目${words}`;
}
// The path of a settings file, and the system's words after it, on the detail line.
const pathDetail = (f: Fields, lang: 'zh' | 'en' | 'ja') => `${DETAILS[lang]}${[f.path ?? '', f.detail ?? ''].filter(Boolean).join(': ')}`;
// Under a failed write the cause's own detail is "cause_detail" ("detail" is the core's text).
const asCause =
  (words: (f: Fields, lang: 'zh' | 'en' | 'ja') => string) =>
  (f: Fields, lang: 'zh' | 'en' | 'ja') =>
    words({ ...f, detail: f.cause_detail ?? '' }, lang);

// Why a file still holds this program's entry after a removal, by its code.
const KEPT_REASONS: Record<string, readonly [string, string]> = {
  entry_remains: ['the entry is still there after the removal', '削除後も項目が残っています'],
  'mcp.removal_syntax': ['the file is not valid JSON', 'ファイルが正しい JSON ではありません'],
  'mcp.removal_unreadable': ['the file could not be read', 'ファイルを読み込めません'],
  'mcp.config_not_faithful': ['the file could not be kept exactly as it is', 'ファイルをそのままの形で保てません'],
  'mcp.config_file_write_failed': ['the file could not be written', 'ファイルに書き込めません'],
};
// Each file still holding the entry with why, from the paths and codes one a line ("files", the
// core's text, where they are missing).
const keptDetail = (f: Fields, lang: 'zh' | 'en' | 'ja') => {
  if (lang === 'zh' || !f.paths) return fieldDetail('files')(f, lang);
  const reasons = (f.reasons ?? '').split('\n');
  const files = f.paths.split('\n').map((p, i) => {
    const why = (KEPT_REASONS[reasons[i] ?? ''] ?? ['the file could not be edited', 'ファイルを編集できません'])[lang === 'en' ? 0 : 1];
    return lang === 'en' ? `${p} (${why})` : `${p}（${why}）`;
  });
  return `${DETAILS[lang]}${files.join(lang === 'en' ? '; ' : '；')}`;
};

// The settings file's own refusals a failed write names by their kind ("cause"), after the words
// of the failed write.
const FILE_CAUSES: Record<string, (f: Fields, lang: 'zh' | 'en' | 'ja') => string> = {
  'mcp.config_syntax': syntaxWords,
  'mcp.config_not_faithful': (_f, lang) =>
    lang === 'en'
      ? ': the JSON settings file could not be kept exactly as it is, so nothing in it was changed.'
      : '：JSON 設定ファイルをそのままの形で保てないため、内容は変更していません。',
  'mcp.config_unreadable': (_f, lang) => (lang === 'en' ? ': the existing file could not be read.' : '：既存のファイルを読み込めません。'),
  'mcp.generated_config_invalid': (_f, lang) =>
    lang === 'en'
      ? ': the settings made for config.toml did not pass their own check, so the file was left as it was.'
      : '：config.toml 用に作成した設定が検査に通らなかったため、ファイルはそのままです。',
  'mcp.removal_syntax': (f, lang) => syntaxWords({ ...f, format: 'JSON' }, lang),
  'mcp.removal_unreadable': (_f, lang) => (lang === 'en' ? ': the settings file could not be read.' : '：設定ファイルを読み込めません。'),
  'mcp.config_line_refused': lineWords,
  'mcp.config_root_not_object': (_f, lang) =>
    lang === 'en' ? ': the JSON settings file does not hold an object at its top.' : '：JSON 設定ファイルの最上位がオブジェクトではありません。',
  'mcp.servers_not_object': (_f, lang) =>
    lang === 'en' ? ': "mcpServers" in the JSON settings file is not an object.' : '：JSON 設定ファイルの "mcpServers" がオブジェクトではありません。',
  'mcp.config_dir_failed': (_f, lang) => (lang === 'en' ? ': the folder for the settings file could not be created.' : '：設定ファイルのフォルダーを作成できません。'),
  'mcp.config_file_write_failed': (_f, lang) => (lang === 'en' ? ': the settings file could not be written.' : '：設定ファイルに書き込めません。'),
};
const CAUSE_DETAIL: Record<string, (f: Fields, lang: 'zh' | 'en' | 'ja') => string> = {
  'mcp.config_syntax': fieldDetail('parser'),
  'mcp.config_not_faithful': notFaithfulDetail,
  'mcp.config_unreadable': fieldDetail('error'),
  'mcp.generated_config_invalid': asCause(generatedDetail),
  'mcp.removal_syntax': fieldDetail('parser'),
  'mcp.removal_unreadable': fieldDetail('error'),
  'mcp.config_line_refused': asCause(detail),
  'mcp.config_root_not_object': asCause(pathDetail),
  'mcp.servers_not_object': asCause(pathDetail),
  'mcp.config_dir_failed': asCause(pathDetail),
  'mcp.config_file_write_failed': asCause(pathDetail),
};
// The refusals of a settings file whose Chinese text ends in the system's words, in Chinese words
// of their own (those words then only on the detail line).
const ZH_FILE_STEPS: Record<string, string> = {
  'mcp.config_unreadable': '无法读取现有的配置文件',
  'mcp.removal_unreadable': '无法读取配置文件',
  'mcp.config_dir_failed': '无法创建配置文件所在的文件夹',
  'mcp.config_file_write_failed': '无法写入配置文件',
};
// A settings file left as it was by a refusal named in FILE_CAUSES, its path on the detail line.
const notWritten = (kind: string): KindWords => ({
  ...(ZH_FILE_STEPS[kind] ? { zh: `未写入：${ZH_FILE_STEPS[kind]}。` } : {}),
  en: (f) => `Not written${FILE_CAUSES[kind](f, 'en')}`,
  ja: (f) => `書き込みませんでした${FILE_CAUSES[kind](f, 'ja')}`,
  detail: pathDetail,
});
const causeDetail = (f: Fields, lang: 'zh' | 'en' | 'ja') => (CAUSE_DETAIL[f.cause ?? ''] ?? detail)(f, lang);

export const MAKER_KINDS: Record<string, KindWords> = {
  'auth.gateway_not_url': {
    en: 'The gateway must start with https:// or http://, or be "auto" for automatic routing by IP',
    ja: 'ゲートウェイは https:// または http:// で始めるか、auto（IP による自動割り当て）を指定してください',
  },
  'auth.gateway_insecure': {
    en: "The gateway must use https:// (http:// only for this computer's loopback address)",
    ja: 'ゲートウェイには https:// を使ってください（http:// はこの端末のループバックアドレスのみ）',
  },
  'auth.unreachable': {
    zh: (f) => `无法连接授权服务器（${f.url ?? ''}）。`,
    en: (f) => `Cannot reach the sign-in server (${f.url ?? ''}).`,
    ja: (f) => `認証サーバーに接続できません（${f.url ?? ''}）。`,
    detail,
  },
  'auth.no_gateway': {
    en: 'Cannot reach the sign-in server; check the network or proxy settings',
    ja: '認証サーバーに接続できません。ネットワークまたはプロキシ設定を確認してください',
  },
  'auth.session_invalid': {
    en: 'Your session has expired; sign in again with an email code',
    ja: 'セッションが無効になりました。メールの確認コードで再度サインインしてください',
  },
  // A step the service refused: the step in the interface's words, a failure of the service itself
  // (a 5xx status) said so, the service's own message on the detail line.
  'auth.send_code_failed': {
    en: (f) => `Could not send the code${serviceSide(f, 'en')}`,
    ja: (f) => `確認コードを送信できませんでした${serviceSide(f, 'ja')}`,
    detail,
  },
  'auth.verify_failed': {
    en: (f) => `The code was not accepted${serviceSide(f, 'en')}`,
    ja: (f) => `確認コードを確認できませんでした${serviceSide(f, 'ja')}`,
    detail,
  },
  'auth.sync_failed': {
    en: (f) => `Could not sync the account${serviceSide(f, 'en')}`,
    ja: (f) => `アカウントを同期できませんでした${serviceSide(f, 'ja')}`,
    detail,
  },
  'auth.save_state_failed': {
    en: 'Could not save the local sign-in state',
    ja: 'ローカルのサインイン状態を保存できませんでした',
    detail,
  },
  'auth.rate_limited': {
    en: 'Too many requests; wait a moment and try again.',
    ja: 'リクエストが多すぎます。しばらく待ってから再試行してください。',
    detail,
  },
  'auth.code_rejected': {
    en: 'The code is wrong or has expired; check it or request a new one.',
    ja: '確認コードが正しくないか、有効期限が切れています。確認するか、新しいコードを請求してください。',
    detail,
  },
  'auth.renewal_refused': {
    en: 'The sign-in session could not be renewed; sign in again with an email code.',
    ja: 'サインインのセッションを更新できませんでした。メールの確認コードで再度サインインしてください。',
    detail,
  },
  'updater.busy': { en: 'An update is already running, please wait…', ja: 'アップデートを実行中です。しばらくお待ちください…' },
  'updater.not_running': { en: 'No update is running', ja: '実行中のアップデートはありません' },
  'updater.no_gateway': {
    en: 'Cannot reach the update gateway; check the network and try again',
    ja: 'アップデートゲートウェイに接続できません。ネットワークを確認して再試行してください',
  },
  'updater.gateway_unreachable': {
    zh: (f) => `连接更新网关失败（${f.gateway ?? ''}）。`,
    en: (f) => `Cannot reach the update gateway (${f.gateway ?? ''}).`,
    ja: (f) => `アップデートゲートウェイに接続できません（${f.gateway ?? ''}）。`,
    detail,
  },
  'updater.gateway_status': {
    zh: (f) => `更新网关响应异常（${f.gateway ?? ''}）。`,
    en: (f) => `The update gateway (${f.gateway ?? ''}) answered with an error.`,
    ja: (f) => `アップデートゲートウェイ（${f.gateway ?? ''}）がエラーを返しました。`,
    detail,
  },
  'updater.gateway_unreadable': {
    zh: (f) => `解析更新网关响应失败（${f.gateway ?? ''}）。`,
    en: (f) => `The update gateway's (${f.gateway ?? ''}) answer could not be read.`,
    ja: (f) => `アップデートゲートウェイ（${f.gateway ?? ''}）の応答を読み取れませんでした。`,
    detail,
  },
  'updater.signature_rejected': {
    en: 'The release manifest failed its Ed25519 signature check; the update was refused',
    ja: 'リリースマニフェストの Ed25519 署名検証に失敗したため、アップデートを拒否しました',
  },
  'updater.manifest_rejected': {
    en: (f) => `The update was refused: ${MANIFEST_REASONS[f.reason ?? '']?.[0] ?? MANIFEST_REASONS.no_manifest[0]}`,
    ja: (f) => `アップデートを拒否しました：${MANIFEST_REASONS[f.reason ?? '']?.[1] ?? MANIFEST_REASONS.no_manifest[1]}`,
    detail: (f, lang) =>
      f.reason === 'platform'
        ? `${DETAILS[lang]}${f.want ?? ''} ← ${f.got ?? ''}`
        : ['algorithm', 'payload_encoding', 'signature_encoding'].includes(f.reason ?? '') && f.detail
          ? `${DETAILS[lang]}${f.detail}`
          : f.reason === 'public_key' && KEY_PROBLEMS[f.key_problem ?? '']
            ? `${DETAILS[lang]}${KEY_PROBLEMS[f.key_problem ?? ''][lang === 'en' ? 0 : 1]}`
            : '',
  },
  'updater.downgrade': {
    en: (f) => `Release v${f.version ?? ''} is not newer than the running v${f.current ?? ''}; downgrade refused`,
    ja: (f) => `v${f.version ?? ''} は現在の v${f.current ?? ''} より新しくないため、ダウングレードを拒否しました`,
  },
  'updater.download_failed': {
    zh: '更新包下载或完整性校验失败。',
    en: 'Downloading or verifying the update failed.',
    ja: 'アップデートのダウンロードまたは検証に失敗しました。',
    detail,
  },
  'updater.cancelled': { en: 'The update download was cancelled', ja: 'アップデートのダウンロードを取り消しました' },
  'updater.package_incomplete': {
    en: (f) => `The update package is incomplete: ${f.file ?? ''}, which the application needs to start, is missing; it was not installed`,
    ja: (f) => `アップデートパッケージが不完全です。起動に必要なファイル ${f.file ?? ''} がないため、インストールしませんでした`,
  },
  'updater.no_mirror': {
    en: 'The release names no HTTPS download address; nothing was downloaded',
    ja: 'リリースに HTTPS のダウンロード先がないため、ダウンロードしませんでした',
  },
  'updater.no_domestic_mirror': {
    en: 'The mainland download lock is on, but this release names no mainland mirror; nothing was downloaded',
    ja: '中国本土向けダウンロードのみに制限されていますが、このリリースには本土のミラーがないため、ダウンロードしませんでした',
  },
  'updater.cache_folder_failed': {
    zh: '无法创建本地更新缓存目录。',
    en: 'The local folder for updates could not be created.',
    ja: 'アップデート用のローカルフォルダーを作成できませんでした。',
    detail,
  },
  'updater.unpack_folder_failed': {
    zh: '无法创建临时解包目录。',
    en: 'The folder to unpack the update into could not be created.',
    ja: 'アップデートを展開するフォルダーを作成できませんでした。',
    detail,
  },
  'updater.unpack_failed': {
    zh: '更新包无法解包，已拒绝安装。',
    en: 'The update package could not be unpacked; it was not installed.',
    ja: 'アップデートパッケージを展開できなかったため、インストールしませんでした。',
    detail,
  },
  'updater.package_app_missing': {
    en: (f) => `The update package holds no application folder (${f.folder ?? ''}); it was not installed`,
    ja: (f) => `アップデートパッケージにアプリケーションのフォルダー（${f.folder ?? ''}）がないため、インストールしませんでした`,
  },
  'updater.target_unsafe': {
    en: (f) => `The install folder ${f.target ?? ''} is not one the update may replace; nothing was changed`,
    ja: (f) => `インストール先 ${f.target ?? ''} はアップデートで置き換えられるフォルダーではないため、何も変更しませんでした`,
  },
  'updater.target_not_writable': {
    en: (f) => `The application's folder ${f.folder ?? ''} cannot be written, so the update cannot install itself`,
    ja: (f) => `アプリケーションのフォルダー ${f.folder ?? ''} に書き込めないため、自動でアップデートできません`,
  },
  'updater.install_script_failed': {
    zh: '无法写入更新安装脚本。',
    en: "The update's install step could not be written.",
    ja: 'アップデートのインストール手順を書き込めませんでした。',
    detail,
  },
  'updater.installer_start_failed': {
    zh: '无法启动后台安装进程。',
    en: "The update's install step could not be started.",
    ja: 'アップデートのインストール手順を開始できませんでした。',
    detail,
  },
  'mcp.level_refused': {
    en: (f) => `Projects at the "${securityLevelLabel(f.level ?? '', 'en').short}" level are never opened to outside AI (MCP).`,
    ja: (f) => `「${securityLevelLabel(f.level ?? '', 'ja').short}」の課題は外部 AI（MCP）に公開できません。`,
    detail: level,
  },
  'mcp.copy_only': {
    en: 'This app is set up by hand: copy the JSON settings above into its MCP settings',
    ja: 'このアプリは手動で設定します。上の JSON 設定をコピーして MCP 設定に貼り付けてください',
  },
  'mcp.no_auto_remove': {
    en: 'This app cannot be unlinked automatically; remove the entry in its own settings',
    ja: 'このアプリは自動で切断できません。アプリの設定から項目を手動で削除してください',
  },
  'mcp.config_write_failed': {
    zh: (f) => `未能更新 AI 软件的配置文件：${ZH_FILE_STEPS[f.cause ?? ''] ?? ''}。`,
    zhAsCore: (f) => !ZH_FILE_STEPS[f.cause ?? ''],
    en: (f) => `Could not update the AI app's settings file${FILE_CAUSES[f.cause ?? '']?.(f, 'en') ?? '.'}`,
    ja: (f) => `AI アプリの設定ファイルを更新できませんでした${FILE_CAUSES[f.cause ?? '']?.(f, 'ja') ?? '。'}`,
    detail: (f, lang) => (FILE_CAUSES[f.cause ?? ''] ? causeDetail(f, lang) : detail(f, lang)),
  },
  'mcp.config_syntax': {
    en: (f) => `Not written${syntaxWords(f, 'en')}`,
    ja: (f) => `書き込みませんでした${syntaxWords(f, 'ja')}`,
    detail: fieldDetail('parser'),
  },
  'mcp.config_not_faithful': {
    en: 'Not written: the JSON settings file could not be kept exactly as it is, so nothing in it was changed.',
    ja: '書き込みませんでした：JSON 設定ファイルをそのままの形で保てないため、内容は変更していません。',
    detail: notFaithfulDetail,
  },
  'mcp.config_unreadable': {
    zh: `未写入：${ZH_FILE_STEPS['mcp.config_unreadable']}。`,
    en: 'Not written: the existing settings file could not be read.',
    ja: '書き込みませんでした：既存の設定ファイルを読み込めません。',
    detail: fieldDetail('error'),
  },
  'mcp.generated_config_invalid': {
    en: (f) => `Not written${FILE_CAUSES['mcp.generated_config_invalid'](f, 'en')}`,
    ja: (f) => `書き込みませんでした${FILE_CAUSES['mcp.generated_config_invalid'](f, 'ja')}`,
    detail: generatedDetail,
  },
  'mcp.removal_syntax': {
    en: (f) => `Not removed${syntaxWords({ ...f, format: 'JSON' }, 'en')}`,
    ja: (f) => `削除しませんでした${syntaxWords({ ...f, format: 'JSON' }, 'ja')}`,
    detail: fieldDetail('parser'),
  },
  'mcp.removal_unreadable': {
    zh: `未移除：${ZH_FILE_STEPS['mcp.removal_unreadable']}。`,
    en: 'Not removed: the settings file could not be read.',
    ja: '削除しませんでした：設定ファイルを読み込めません。',
    detail: fieldDetail('error'),
  },
  'mcp.config_line_refused': {
    en: (f) => `config.toml was left as it was${lineWords(f, 'en')}`,
    ja: (f) => `config.toml は変更していません${lineWords(f, 'ja')}`,
    detail,
  },
  'mcp.config_root_not_object': notWritten('mcp.config_root_not_object'),
  'mcp.servers_not_object': notWritten('mcp.servers_not_object'),
  'mcp.config_dir_failed': notWritten('mcp.config_dir_failed'),
  'mcp.config_file_write_failed': notWritten('mcp.config_file_write_failed'),
  'mcp.server_unreachable': {
    en: (f) =>
      `The settings for ${f.client ?? ''} were written, but the project server (MCP) it starts did not answer, so ${f.client ?? ''} cannot read projects yet.`,
    ja: (f) =>
      `${f.client ?? ''} の設定を書き込みましたが、起動する課題サーバー（MCP）が応答しないため、${f.client ?? ''} はまだ課題を参照できません。`,
    detail,
  },
  'mcp.no_open_project': {
    en: (f) =>
      `The settings for ${f.client ?? ''} were written, but no project is open to outside AI yet, so ${f.client ?? ''} finds none: first tick the projects to open on this page.`,
    ja: (f) =>
      `${f.client ?? ''} の設定を書き込みましたが、外部 AI に公開している課題がないため、${f.client ?? ''} はまだ課題を参照できません。先にこのページで公開する課題を選んでください。`,
  },
  'mcp.remove_incomplete': {
    en: (f) =>
      `Could not remove vantrel-academic from these settings files of ${f.client ?? ''}; ${f.client ?? ''} can still read the mounted projects.`,
    ja: (f) =>
      `${f.client ?? ''} の次の設定ファイルから vantrel-academic を削除できませんでした。${f.client ?? ''} は引き続き公開中の課題を参照できます。`,
    detail: keptDetail,
  },
  'mcp.server_exited': {
    en: 'The project server (MCP) stopped while starting.',
    ja: '課題サーバー（MCP）が起動中に終了しました。',
    detail: (f, lang) => `${DETAILS[lang]}code=${f.code ?? ''}${f.detail ? ` ${f.detail}` : ''}`,
  },
  'mcp.port_in_use': {
    zh: (f) => `端口 ${f.port ?? ''} 已被其他程序占用，MCP HTTP 服务未能启动。请换一个端口，或关闭占用它的程序`,
    en: (f) => `Port ${f.port ?? ''} is taken by another program, so the project server (MCP) did not start. Choose another port, or close the program that holds it`,
    ja: (f) => `ポート ${f.port ?? ''} は別のプログラムが使用中のため、課題サーバー（MCP）を起動できませんでした。別のポートを選ぶか、使用中のプログラムを終了してください`,
    plain: true,
  },
  'mcp.server_start_timeout': {
    en: (f) => `The project server (MCP) did not answer on 127.0.0.1:${f.port ?? ''} in time; check whether another program uses the port`,
    ja: (f) => `課題サーバー（MCP）が 127.0.0.1:${f.port ?? ''} で時間内に応答しませんでした。ポートが別のプログラムに使われていないか確認してください`,
  },
  'mcp.port_privileged': {
    en: (f) => `Port ${f.port ?? ''} cannot be used: choose an unprivileged port from 1024 to 65535 (8766 is recommended)`,
    ja: (f) => `ポート ${f.port ?? ''} は使えません。1024〜65535 の非特権ポートを指定してください（推奨 8766）`,
  },
};

/** The kinds worded here. */
export const MAKER_KIND_NAMES: readonly string[] = Object.keys(MAKER_KINDS);
