// How a failure's kind is worded: the types the core's error words and the subsystems' tables of
// kinds (makerKinds, workKinds) are written in, below all of them.
import type { Lang } from './lang';

/** The variable parts of a failure, by name, as the core sent them. */
export type ErrorFields = Readonly<Record<string, string>>;

/** A text that is fixed, or made from the failure's fields. */
export type Words = string | ((f: ErrorFields) => string);

// A kind with words in Chinese too is worded so in every language: the core's own text (the
// caller's words and the engine's) is then the detail line, unless the kind is `plain`: its words
// say all there is (the core's text is the same words in the core's language). A kind with
// `detail` has that detail line in English and Japanese (in Chinese the core's text has it).
// `zhAsCore` names the failures of a kind worded in Chinese too whose Chinese the core's text is.
export type KindWords = {
  zh?: Words;
  en: Words;
  ja: Words;
  plain?: true;
  detail?: (f: ErrorFields, lang: Lang, text: string) => string;
  zhAsCore?: (f: ErrorFields) => boolean;
};
