// Speech recognition for lecture, seminar and interview recordings.
import { AudioLines } from 'lucide-react';
import { withValue } from '../../core/labels';
import type { Tr } from '../../core/lang';
import { ASR_QUICK_FILLS } from './catalog';
import { Card, CardTitle, Select, TextInput } from './controls';
import type { GeneralForm } from './planLogic';

export function SpeechCard({
  tr,
  form,
  maskedKey,
  onChange,
}: {
  tr: Tr;
  form: GeneralForm;
  /** The masked stored speech key, or empty when none is stored. */
  maskedKey: string;
  onChange: (patch: Partial<GeneralForm>) => void;
}) {
  return (
    <Card data-testid="speech-card">
      <CardTitle icon={<AudioLines className="h-4 w-4" aria-hidden />}>
        {tr(
          '音视频语音转写 (ASR · 用于课堂讲座、研讨会与访谈音视频)',
          'Audio / Video Speech Transcription (ASR · Lectures, Seminars & Interviews)',
          '音声・動画文字起こし (ASR・講義・ゼミ・インタビュー録音用)',
        )}
      </CardTitle>
      <div className="mb-3 flex flex-wrap gap-1.5">
        {ASR_QUICK_FILLS.map((fill, i) => (
          <button
            key={i}
            type="button"
            onClick={() => onChange({ asrProvider: fill.provider, asrBaseUrl: fill.baseUrl, asrModel: fill.model })}
            className="rounded-full border border-slate-200 bg-white px-2.5 py-1 text-[11.5px] font-medium text-slate-600 hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]"
          >
            {fill.label(tr)}
          </button>
        ))}
      </div>
      <div className="grid grid-cols-1 gap-2.5 sm:grid-cols-2">
        <Select value={form.asrProvider} data-testid="asr-provider" aria-label={tr('语音转写服务', 'Speech recognition service', '音声転記サービス')} onChange={(e) => onChange({ asrProvider: e.target.value })}>
          {!['auto', 'local_whisper', 'openai_compatible'].includes(form.asrProvider) && (
            <option value={form.asrProvider}>{form.asrProvider}</option>
          )}
          <option value="auto">{tr('自动（优先本地 Whisper → API）', 'Auto (Local Whisper → API)', '自動（ローカルWhisper優先 → API）')}</option>
          <option value="local_whisper">{tr('仅本机离线 Whisper', 'Local Whisper Only', 'ローカルWhisperのみ')}</option>
          <option value="openai_compatible">OpenAI /audio/transcriptions</option>
        </Select>
        <TextInput
          value={form.asrBaseUrl}
          placeholder="ASR Base URL"
          data-testid="asr-base-url"
          className="font-mono text-[13px]"
          onChange={(e) => onChange({ asrBaseUrl: e.target.value })}
        />
        <TextInput
          value={form.asrModel}
          placeholder="Model (e.g. FunAudioLLM/SenseVoiceSmall / whisper-1)"
          data-testid="asr-model"
          onChange={(e) => onChange({ asrModel: e.target.value })}
        />
        <TextInput
          type="password"
          autoComplete="off"
          value={form.asrKey}
          data-testid="asr-key"
          placeholder={
            maskedKey
              ? withValue(tr('已保存 Key', 'Saved Key', '保存済キー'), maskedKey)
              : tr('ASR API Key（本机端点可留空）', 'ASR API Key (optional for local)', 'ASR APIキー（ローカル時は空欄可）')
          }
          onChange={(e) => onChange({ asrKey: e.target.value })}
        />
      </div>
    </Card>
  );
}
