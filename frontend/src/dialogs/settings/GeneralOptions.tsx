// Rendering and OCR options and the database path of the advanced view.
import { Database, SlidersHorizontal } from 'lucide-react';
import type { Tr } from '../../core/lang';
import { Card, CardTitle, Field, Select, TextInput } from './controls';
import type { GeneralForm } from './planLogic';

type Patch = (patch: Partial<GeneralForm>) => void;

// The stand-in engines read scans with tesseract; a word stored by another build stays selectable.
const OCR_WORDS = ['auto', 'off'];

export function OptionsRow({ tr, form, onChange }: { tr: Tr; form: GeneralForm; onChange: Patch }) {
  return (
    <Card>
      <CardTitle icon={<SlidersHorizontal className="h-4 w-4" aria-hidden />}>
        {tr('解析参数', 'Processing Options', '解析パラメータ')}
      </CardTitle>
      <div className="grid grid-cols-2 gap-3 md:grid-cols-6">
        <div className="col-span-2">
          <Field label={tr('本地 OCR 底座', 'Local OCR Base', 'ローカルOCR基盤')}>
            <Select value={form.localOcr} data-testid="opt-local-ocr" onChange={(e) => onChange({ localOcr: e.target.value })}>
              <option value="auto">{tr('自动 (本机 tesseract)', 'Auto (local tesseract)', '自動 (ローカル tesseract)')}</option>
              {!OCR_WORDS.includes(form.localOcr) && <option value={form.localOcr}>{form.localOcr}</option>}
              <option value="off">{tr('关闭本地底座', 'Off', '無効')}</option>
            </Select>
          </Field>
        </div>
        <Field label={tr('2D 网格', '2D Tile Grid', '2D分割グリッド')}>
          <TextInput value={form.tileGrid} data-testid="opt-tile-grid" onChange={(e) => onChange({ tileGrid: e.target.value })} />
        </Field>
        <Field label={tr('思考模式', 'Thinking Mode', '思考モード')}>
          <Select value={form.thinking} data-testid="opt-thinking" onChange={(e) => onChange({ thinking: e.target.value })}>
            {!['disabled', 'low', 'default'].includes(form.thinking) && <option value={form.thinking}>{form.thinking}</option>}
            <option value="disabled">{tr('关闭', 'Off', 'オフ')}</option>
            <option value="low">{tr('轻度', 'Light', '軽め')}</option>
            <option value="default">{tr('默认', 'Default', '既定')}</option>
          </Select>
        </Field>
        <Field label={tr('并发数', 'Workers', '並列数')}>
          <TextInput
            type="number"
            min={1}
            max={12}
            value={form.workers}
            data-testid="opt-workers"
            onChange={(e) => onChange({ workers: e.target.value })}
          />
        </Field>
        <Field label="PDF DPI">
          <TextInput
            type="number"
            min={100}
            max={400}
            value={form.dpi}
            data-testid="opt-dpi"
            onChange={(e) => onChange({ dpi: e.target.value })}
          />
        </Field>
      </div>
    </Card>
  );
}

export function DatabasePath({ tr, form, onChange }: { tr: Tr; form: GeneralForm; onChange: Patch }) {
  return (
    <Card>
      <CardTitle icon={<Database className="h-4 w-4" aria-hidden />}>
        {tr('本地数据库路径', 'Local Database Path', 'ローカルデータベースパス')}
      </CardTitle>
      <TextInput
        value={form.dbPath}
        data-testid="opt-db-path"
        className="font-mono text-[13px]"
        aria-label={tr('本地数据库路径', 'Local Database Path', 'ローカルデータベースパス')}
        onChange={(e) => onChange({ dbPath: e.target.value })}
      />
    </Card>
  );
}
