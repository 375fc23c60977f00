import { useLang } from '../../hooks/useLang';
import { FieldLabel, inputCls } from './ProjectModal';

interface LevelSelectProps {
  value: string;
  onChange: (value: string) => void;
  /** The edit dialog words the options after what a change does to an existing project. */
  editing: boolean;
}

export function LevelSelect({ value, onChange, editing }: LevelSelectProps) {
  const { tr } = useLang();
  const saas = tr(
    '内置算力（官方免配 Key · 大陆走阿里云 / 海外走 Cloudflare）',
    'Built-in compute (no key needed · Alibaba Cloud in mainland / Cloudflare overseas)',
    '内蔵AI（キー不要・中国本土はAlibaba Cloud / 海外はCloudflare）',
  );
  const options = editing
    ? [
        ['saas', saas],
        ['byok', tr('BYOK 公有云自备 Key', 'BYOK own public-cloud key', 'BYOK 自前キー（パブリッククラウド）')],
        ['local_only', tr('本地绝密（切换后自动关闭外部 MCP）', 'Local Only (switching turns external MCP off)', '完全ローカル（切替で外部MCPを自動停止）')],
        ['on_premise', tr('实验室节点：课题组 / 实验室私有节点', 'Campus / Lab LAN: lab or group private node', '研究室内ノード：研究室・学内のプライベートノード')],
      ]
    : [
        ['saas', saas],
        ['byok', tr('BYOK 自备 Key（支持 DeepSeek / 阿里云百炼 / OpenAI）', 'BYOK own key (DeepSeek / Alibaba Bailian / OpenAI)', 'BYOK 自前キー（DeepSeek / Alibaba Bailian / OpenAI）')],
        [
          'local_only',
          tr(
            '本地绝密（未发表论文/田野隐私/病历，断网+禁MCP）',
            'Local Only (unpublished work / field privacy / medical records; offline, no MCP)',
            '完全ローカル（未発表論文・調査個人情報・カルテ、オフライン＋MCP禁止）',
          ),
        ],
        ['on_premise', tr('实验室节点：课题组 / 实验室私有节点（仅放行局域网）', 'Campus / Lab LAN: lab or group private node (LAN only)', '研究室内ノード：研究室のプライベートノード（LANのみ）')],
      ];
  return (
    <div>
      <FieldLabel htmlFor="pm-security-level">{tr('算力与保密级别', 'Compute & confidentiality level', '計算資源と機密レベル')}</FieldLabel>
      <select id="pm-security-level" value={value} onChange={(event) => onChange(event.target.value)} className={inputCls}>
        {options.map(([id, label]) => (
          <option key={id} value={id}>
            {label}
          </option>
        ))}
      </select>
    </div>
  );
}
