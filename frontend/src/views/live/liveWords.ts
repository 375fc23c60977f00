import { countEn, type Tr } from '../../core/lang';

// Labels of the live panel that other texts name too (a hint to switch modes quotes the mode's
// label): [zh, en, ja].
export const LIVE_WORDS = {
  /** The mode that keeps the sound in memory and sends it to a speech service. */
  pcmMode: ['声音只在内存中，送往语音转写服务', 'Audio in memory only, sent to a speech service', '音声はメモリ内のみ、音声認識サービスへ送信'],
  /** What the panel keeps of the sound: nothing on disk, memory cleared after use. */
  memoryNote: [
    '硬盘上 0 份录音 · 声音只在内存中，用后即清除',
    '0 recordings on disk · audio stays in memory only and is cleared after use',
    'ディスク上の録音 0 件 · 音声はメモリ内のみ、使用後すぐに消去',
  ],
} as const satisfies Record<string, readonly [string, string, string]>;

/** How many pieces of sound were cleared from memory once used, in the user's language. */
export function clearedWords(count: number, tr: Tr): string {
  return tr(`已清除 ${count} 段声音`, `${countEn(count, 'audio clip')} cleared`, `音声 ${count} 区間を消去済み`);
}
