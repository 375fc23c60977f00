// The speech engine's errors, worded by their kind in the user's language; the Chinese words are
// the core's own text. A code the interface has no words for stays on the details line.
import type { Tr } from '../../core/lang';
import { LIVE_WORDS } from './liveWords';

type Fields = Readonly<Record<string, string>>;

const WORDS: Record<string, readonly [string, string]> = {
  'live_audio.mic_permission_denied': [
    'Microphone access is off. Allow access to the microphone in the system privacy settings and check that the sound service (PulseAudio / PipeWire) lets programs on this computer record, then press “Start Live” again.',
    'マイクへのアクセスが許可されていません。システムのプライバシー設定でマイクへのアクセスを許可し、サウンドサービス（PulseAudio / PipeWire）がこのコンピューターのプログラムに録音を許可していることを確認してから、もう一度「伴走を開始」を押してください。',
  ],
  'live_audio.speech_permission_denied': [
    'Speech recognition is not allowed. Allow Vantrel to use speech recognition in the system settings, then press “Start Live” again.',
    '音声認識が許可されていません。システム設定で Vantrel に音声認識の使用を許可してから、もう一度「伴走を開始」を押してください。',
  ],
  'live_audio.on_device_speech_unavailable': [
    `This project works offline only, but no offline speech recognition model is installed. Install the PocketSphinx model of the language, or switch to “${LIVE_WORDS.pcmMode[1]}”.`,
    `この課題はオフライン専用ですが、オフライン音声認識モデルがインストールされていません。その言語の PocketSphinx モデルをインストールするか、「${LIVE_WORDS.pcmMode[2]}」に切り替えてください。`,
  ],
  'live_audio.recognizer_unavailable': [
    `No offline speech recognition model is available for this language. Install its PocketSphinx model (Debian provides pocketsphinx-en-us), or switch to “${LIVE_WORDS.pcmMode[1]}”.`,
    `この言語で使えるオフライン音声認識モデルがありません。その言語の PocketSphinx モデルをインストールするか（Debian では pocketsphinx-en-us）、「${LIVE_WORDS.pcmMode[2]}」に切り替えてください。`,
  ],
  'live_audio.no_input_device': [
    'No microphone input was found. Check the sound input in the system settings.',
    '使用できるマイク入力が見つかりません。システムのサウンド入力設定を確認してください。',
  ],
  'live_audio.speech_error': ['Speech recognition stopped with an error.', '音声認識がエラーで停止しました。'],
  'live_audio.start_failed': ['The speech engine could not be started.', '音声エンジンを起動できませんでした。'],
};

/** The speech error kinds worded here. */
export const SPEECH_ERROR_KINDS: readonly string[] = Object.keys(WORDS);

/**
 * The words of a speech error of `kind` (`text` being the core's Chinese text), the engine's own
 * code on a details line; null for a kind not worded here.
 */
export function speechErrorText(kind: string, fields: Fields, text: string, tr: Tr): string | null {
  const words = WORDS[kind];
  if (!words) return null;
  const code = fields.code ?? '';
  const worded = tr(text, words[0], words[1]);
  // In Chinese the core's text already names the code.
  const detail = code === '' ? '' : tr('', code, code);
  return detail === '' ? worded : `${worded}\n${tr('详情：', 'Details: ', '詳細：')}${detail}`;
}
