// The semantic index panel's rules without React: what a failed rebuild says.
import { failureMessage, sharedKindText } from '../../core/coreError';
import type { Lang, Tr } from '../../core/lang';

/** A failed rebuild in the language shown: a failure of a shared kind in the interface's words (the
 *  builder's text on the detail line), any other after words that name the step. */
export function indexFailureText(reason: unknown, tr: Tr): string {
  const lang = tr('zh', 'en', 'ja') as Lang;
  const shared = sharedKindText(reason, lang);
  if (shared !== null) return shared;
  return tr('索引构建失败：', 'Index build failed: ', '索引の構築に失敗：') + failureMessage(reason, lang);
}
