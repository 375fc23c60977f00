// The maker services' fixed texts that the core answers in Chinese, in the interface's language.
// A text not listed (the service's own messages, transport details) is shown as it came.
import type { Lang } from '../../core/lang';

type Triple = readonly [string, string, string];

const EXACT: Record<string, Triple> = {
  '网关地址必须以 https:// 或 http:// 开头，或传入 auto 恢复智能按 IP 分配': [
    '网关地址必须以 https:// 或 http:// 开头，或传入 auto 恢复智能按 IP 分配',
    'The gateway must start with https:// or http://, or be "auto" for automatic routing by IP',
    'ゲートウェイは https:// または http:// で始めるか、auto（IP による自動割り当て）を指定してください',
  ],
  '网关地址必须使用 https://（仅本机回环地址可用 http://）': [
    '网关地址必须使用 https://（仅本机回环地址可用 http://）',
    'The gateway must use https:// (http:// only for this computer\'s loopback address)',
    'ゲートウェイには https:// を使ってください（http:// はこの端末のループバックアドレスのみ）',
  ],
  '无法连接授权服务器，请检查本机网络或代理设置': [
    '无法连接授权服务器，请检查本机网络或代理设置',
    'Cannot reach the sign-in server; check the network or proxy settings',
    '認証サーバーに接続できません。ネットワークまたはプロキシ設定を確認してください',
  ],
  '登录会话已失效，请重新使用邮箱验证码登录': [
    '登录会话已失效，请重新使用邮箱验证码登录',
    'Your session has expired; sign in again with an email code',
    'セッションが無効になりました。メールの確認コードで再度サインインしてください',
  ],
  '发送验证码失败': ['发送验证码失败', 'Could not send the code', '確認コードを送信できませんでした'],
  '验证码校验失败': ['验证码校验失败', 'The code was not accepted', '確認コードを確認できませんでした'],
  '同步账号状态失败': ['同步账号状态失败', 'Could not sync the account', 'アカウントを同期できませんでした'],
  '更新任务正在进行中，请稍候…': ['更新任务正在进行中，请稍候…', 'An update is already running, please wait…', 'アップデートを実行中です。しばらくお待ちください…'],
  '当前无法连接官方更新网关，请检查网络后重试': [
    '当前无法连接官方更新网关，请检查网络后重试',
    'Cannot reach the update gateway; check the network and try again',
    'アップデートゲートウェイに接続できません。ネットワークを確認して再試行してください',
  ],
  '更新清单 Ed25519 官方数字签名校验未通过，已拒绝不安全更新': [
    '更新清单 Ed25519 官方数字签名校验未通过，已拒绝不安全更新',
    'The release manifest failed its Ed25519 signature check; the update was refused',
    'リリースマニフェストの Ed25519 署名検証に失敗したため、アップデートを拒否しました',
  ],
  '正在连接高速镜像下载更新包…': ['正在连接高速镜像下载更新包…', 'Connecting to the download mirror…', 'ダウンロードミラーに接続しています…'],
  '正在自动切换备用镜像下载更新包…': ['正在自动切换备用镜像下载更新包…', 'Switching to a backup mirror…', '予備のミラーに切り替えています…'],
  '下载完成，正在校验 SHA-256 哈希完整性…': ['下载完成，正在校验 SHA-256 哈希完整性…', 'Downloaded; verifying the SHA-256 digest…', 'ダウンロード完了。SHA-256 ダイジェストを検証しています…'],
  '正在解包更新包并校验应用程序包…': ['正在解包更新包并校验应用程序包…', 'Unpacking the update and checking the application…', 'アップデートを展開し、アプリケーションを確認しています…'],
  '应用程序包校验通过，正在写入新版本并重启…': ['应用程序包校验通过，正在写入新版本并重启…', 'Application checked; installing the new version and restarting…', 'アプリケーションを確認しました。新しいバージョンをインストールして再起動します…'],
  环境变量指定网关: ['环境变量指定网关', 'Gateway set by environment variable', '環境変数で指定したゲートウェイ'],
  手动指定网关: ['手动指定网关', 'Gateway set manually', '手動で指定したゲートウェイ'],
  默认网关: ['默认网关', 'Default gateway', '既定のゲートウェイ'],
  '全球边缘节点 (Cloudflare)': ['全球边缘节点 (Cloudflare)', 'Global edge (Cloudflare)', 'グローバルエッジ (Cloudflare)'],
  '自动按 IP 分配（大陆阿里云 · 海外 Cloudflare）': [
    '自动按 IP 分配（大陆阿里云 · 海外 Cloudflare）',
    'Auto by IP (mainland: Aliyun · elsewhere: Cloudflare)',
    'IP で自動割り当て（中国本土: Aliyun · その他: Cloudflare）',
  ],
};

// Texts with a variable part: Chinese pattern → English and Japanese forms of the same parts.
const PATTERNS: { re: RegExp; en: (m: RegExpMatchArray) => string; ja: (m: RegExpMatchArray) => string }[] = [
  // The transport's own text goes on a detail line of its own, after the system's words.
  { re: /^无法连接授权服务器（(.*?)）：(.*)$/s, en: (m) => `Cannot reach the sign-in server (${m[1]}).\nDetails: ${m[2]}`, ja: (m) => `認証サーバーに接続できません（${m[1]}）。\n詳細：${m[2]}` },
  { re: /^连接更新网关失败 \((.*?)\): (.*)$/s, en: (m) => `Cannot reach the update gateway (${m[1]}).\nDetails: ${m[2]}`, ja: (m) => `アップデートゲートウェイに接続できません（${m[1]}）。\n詳細：${m[2]}` },
  { re: /^更新网关响应异常 \((.*?)\): (.*)$/s, en: (m) => `The update gateway (${m[1]}) answered with an error.\nDetails: ${m[2]}`, ja: (m) => `アップデートゲートウェイ（${m[1]}）がエラーを返しました。\n詳細：${m[2]}` },
  { re: /^解析更新网关响应失败 \((.*?)\): (.*)$/s, en: (m) => `The update gateway's (${m[1]}) answer could not be read.\nDetails: ${m[2]}`, ja: (m) => `アップデートゲートウェイ（${m[1]}）の応答を読み取れませんでした。\n詳細：${m[2]}` },
  { re: /^更新清单版本 v(.*) 不高于当前版本 v(.*)，已拒绝降级安装$/, en: (m) => `Release v${m[1]} is not newer than the running v${m[2]}; downgrade refused`, ja: (m) => `v${m[1]} は現在の v${m[2]} より新しくないため、ダウングレードを拒否しました` },
  { re: /^更新包下载或完整性校验失败：(.*)$/s, en: (m) => `Downloading or verifying the update failed: ${m[1]}`, ja: (m) => `アップデートのダウンロードまたは検証に失敗しました：${m[1]}` },
  { re: /^自动按 IP 分配（(.*) → (.*)）$/, en: (m) => `Auto by IP (${m[1]} → ${m[2]})`, ja: (m) => `IP で自動割り当て（${m[1]} → ${m[2]}）` },
  { re: /^正在下载更新包 \((.*)\)…$/, en: (m) => `Downloading the update (${m[1]})…`, ja: (m) => `アップデートをダウンロード中 (${m[1]})…` },
  { re: /^更新已完成校验，正在重启 (.*)…$/, en: (m) => `Update verified; restarting ${m[1]}…`, ja: (m) => `アップデートを検証しました。${m[1]} を再起動しています…` },
  { re: /^保存本地授权状态失败: (.*)$/s, en: (m) => `Could not save the local sign-in state: ${m[1]}`, ja: (m) => `ローカルのサインイン状態を保存できませんでした: ${m[1]}` },
];

export function coreText(text: string, lang: Lang): string {
  const exact = EXACT[text];
  if (exact) return exact[lang === 'zh' ? 0 : lang === 'en' ? 1 : 2];
  if (lang === 'zh') return text;
  for (const p of PATTERNS) {
    const m = text.match(p.re);
    if (m) return lang === 'en' ? p.en(m) : p.ja(m);
  }
  return text;
}
