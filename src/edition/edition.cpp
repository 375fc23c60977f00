/*
 * Maps an edition and a language code to a window title.
 */
#include "edition/edition.h"

#include <string>

namespace edition {

namespace {
// Trims and lower-cases ASCII only: " EN\n" gives "en", but "en-US" gives "en-us", which is not
// equal to "en" and so gets the two-part title.
std::string normalise_lang(std::string_view lang) {
  const auto* ws = " \t\n\r\f\v";
  auto b = lang.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = lang.find_last_not_of(ws);
  std::string out(lang.substr(b, e - b + 1));
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
}  // namespace

std::string_view window_title_for_lang(EditionId edition, std::string_view lang) {
  switch (edition) {
    case EditionId::Pellmoor:
      return "Pellmoor";
    case EditionId::Vantrel:
      return normalise_lang(lang) == "en" ? "vANTREL" : "vANTREL / Tamsard";
    default:
      return "Quorrin";
  }
}

}  // namespace edition
