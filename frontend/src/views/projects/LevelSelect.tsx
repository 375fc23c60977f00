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
        ['local_only', tr('LOCAL_ONLY 本地绝密（切换后自动关闭外部 MCP）', 'LOCAL_ONLY strictly local (switching turns external MCP off)', 'LOCAL_ONLY ローカル極秘（切替で外部MCPを自動停止）')],
        ['on_premise', tr('ON_PREMISE 课题组 / 实验室私有节点', 'ON_PREMISE lab / group private node', 'ON_PREMISE 研究室・学内のプライベートノード')],
      ]
    : [
        ['saas', saas],
        ['byok', tr('BYOK 自备 Key（支持 DeepSeek / 阿里云百炼 / OpenAI）', 'BYOK own key (DeepSeek / Alibaba Bailian / OpenAI)', 'BYOK 自前キー（DeepSeek / Alibaba Bailian / OpenAI）')],
        [
          'local_only',
          tr(
            'LOCAL_ONLY 本地绝密（未发表论文/田野隐私/病历，断网+禁MCP）',
            'LOCAL_ONLY strictly local (unpublished work / field privacy / medical records; offline, no MCP)',
            'LOCAL_ONLY ローカル極秘（未発表論文・調査個人情報・カルテ、オフライン＋MCP禁止）',
          ),
        ],
        ['on_premise', tr('ON_PREMISE 课题组 / 实验室私有节点（仅放行局域网）', 'ON_PREMISE lab / group private node (LAN only)', 'ON_PREMISE 研究室のプライベートノード（LANのみ）')],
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
