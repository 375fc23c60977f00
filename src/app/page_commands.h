// Handlers of the reader's page commands: scan images, cached translations, page detail and the
// verbatim edit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "pages/page_detail.h"
#include "pages/translation_cache.h"
#include "state/app_state.h"

namespace app::page_cmds {

// Blocking pool: the image under the vault root as a data: URL.
common::Result<std::string> read_page_image_data_url(state::AppState& state,
                                                     const std::string& image_rel_path);
// Synchronous.
common::Result<pages::PageTranslationResult> get_page_translations(state::AppState& state,
                                                                   const std::string& case_id,
                                                                   const std::string& page_id,
                                                                   const std::string& target_lang);
// Blocking pool.
common::Result<pages::PageDetail> get_document_page(state::AppState& state,
                                                    const std::string& case_id,
                                                    const std::string& doc_id,
                                                    std::int64_t seq_page_num);
// Synchronous: a few single-row statements and one page read.
common::Result<pages::PageDetail> update_page_verbatim_block(
    state::AppState& state, const std::string& case_id, const std::string& page_id,
    const std::string& mode, const std::string& text,
    const std::optional<std::string>& base_text = std::nullopt);

}  // namespace app::page_cmds
