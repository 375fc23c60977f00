// Handlers of the reader's page commands: scan images, cached translations, page detail and the
// verbatim edit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_args.h"
#include "common/result.h"
#include "pages/page_detail.h"
#include "pages/translation_cache.h"
#include "state/app_state.h"

namespace app::page_cmds {

// Blocking pool: the image under the vault root as a data: URL.
common::Result<std::string> read_page_image_data_url(state::AppState& state,
                                                     const ReadPageImageDataUrlArgs& args);
// Synchronous.
common::Result<pages::PageTranslationResult> get_page_translations(
    state::AppState& state, const GetPageTranslationsArgs& args);
// Blocking pool.
common::Result<pages::PageDetail> get_document_page(state::AppState& state,
                                                    const GetDocumentPageArgs& args);
// Synchronous: a few single-row statements and one page read.
common::Result<pages::PageDetail> update_page_verbatim_block(
    state::AppState& state, const UpdatePageVerbatimBlockArgs& args);

}  // namespace app::page_cmds
