// Finding names in free text as people write them: in any case and width, with composed or
// decomposed letters, and with their diacritics as written, left off, spelt out or written as
// others like them ("Müller", "Muller", "Mueller"; "Erdős", "Erdös"; "Ștefan", "Ştefan").
#pragma once

#include <string>
#include <vector>

namespace telemetry {

struct NameNeedle {
  std::string text;         // the name as the user gave it
  std::string placeholder;  // what stands in its place
  bool whole_words = true;  // a name of an alphabet matches whole words only (a plural "s" kept)
};

// `text` with every form of every needle (the longest first) replaced by its placeholder.
// Needles of fewer than two letters are not looked for.
std::string redact_name_forms(const std::string& text, std::vector<NameNeedle> needles);

// The parts of a person's name that name them alone: its words of three letters or more of an
// alphabet, or of two characters or more of Han, kana or Hangul ("Hans Müller" gives "Hans"
// and "Müller"; "王 小明" gives "小明" and "王" not at all).
std::vector<std::string> person_name_parts(const std::string& name);

}  // namespace telemetry
