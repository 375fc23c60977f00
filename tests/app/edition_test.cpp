/*
 * Pins the window title chosen from an edition and a language text, and the edition this build is
 * fixed to. Only one edition's title varies with the language; the other two keep one title
 * whatever the language.
 */
#include "edition/edition.h"

#include <gtest/gtest.h>

namespace {

using edition::EditionId;

TEST(Edition, WindowTitleByEditionAndLanguage) {
  struct Case {
    EditionId edition;
    const char* lang;
    const char* title;
  };
  // The language is trimmed and compared without case, so "EN" and "\ten\n" count as "en". It must
  // then match whole: "en-US", "english" and the empty text get the two-part title. An edition
  // value outside the named ones, 7 here, gets the Quorrin title.
  const Case cases[] = {
      {EditionId::Vantrel, "en", "vANTREL"},
      {EditionId::Vantrel, "EN", "vANTREL"},
      {EditionId::Vantrel, " en ", "vANTREL"},
      {EditionId::Vantrel, "\ten\n", "vANTREL"},
      {EditionId::Vantrel, "zh", "vANTREL / Tamsard"},
      {EditionId::Vantrel, "ja", "vANTREL / Tamsard"},
      {EditionId::Vantrel, "", "vANTREL / Tamsard"},
      {EditionId::Vantrel, "en-US", "vANTREL / Tamsard"},
      {EditionId::Vantrel, "english", "vANTREL / Tamsard"},
      {EditionId::Vantrel, "e n", "vANTREL / Tamsard"},
      {EditionId::Pellmoor, "en", "Pellmoor"},
      {EditionId::Pellmoor, "zh", "Pellmoor"},
      {EditionId::Quorrin, "ja", "Quorrin"},
      {EditionId::Quorrin, "en", "Quorrin"},
      {static_cast<EditionId>(7), "en", "Quorrin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edition::window_title_for_lang(c.edition, c.lang), c.title)
        << static_cast<int>(c.edition) << " '" << c.lang << "'";
  }
}

TEST(Edition, BuildIsFixedToVantrel) {
  EXPECT_EQ(edition::kBuildEdition, EditionId::Vantrel);
  // The number itself is pinned, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(EditionId::Vantrel), 1);
  EXPECT_EQ(edition::kEditionKey, "vantrel");
}

}  // namespace
