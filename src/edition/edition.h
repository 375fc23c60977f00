// The product family's editions; this build is fixed to Vantrel.
#pragma once

#include <cstdint>
#include <string_view>

namespace edition {

enum class EditionId : std::uint8_t { Pellmoor = 0, Vantrel = 1, Quorrin = 2 };

inline constexpr EditionId kBuildEdition = EditionId::Vantrel;
// The lower-case id used in the settings view and the environment of child processes.
inline constexpr std::string_view kEditionKey = "vantrel";

// The main window's title for an edition and an interface language code.
std::string_view window_title_for_lang(EditionId edition, std::string_view lang);

}  // namespace edition
