/*
 * Unpacks the arguments of the reader's page commands and adds the location each one needs from
 * the shared state: the vault root for images, the database path for the rest. The pages functions
 * do the work and their results go back unchanged.
 */
#include "app/page_commands.h"

#include "pages/page_image.h"

namespace app::page_cmds {

common::Result<std::string> read_page_image_data_url(state::AppState& state,
                                                     const ReadPageImageDataUrlArgs& args) {
  return pages::read_image_as_data_url(state.vault_root(), args.image_rel_path);
}

common::Result<pages::PageTranslationResult> get_page_translations(
    state::AppState& state, const GetPageTranslationsArgs& args) {
  // Pages are addressed by page_id here and in the verbatim edit, but by document and sequence
  // number in get_document_page.
  return pages::get_cached_page_translations(state.get_db_path(), args.case_id, args.page_id,
                                             args.target_lang);
}

common::Result<pages::PageDetail> get_document_page(state::AppState& state,
                                                    const GetDocumentPageArgs& args) {
  return pages::get_document_page(state.get_db_path(), args.case_id, args.doc_id,
                                  args.seq_page_num);
}

common::Result<pages::PageDetail> update_page_verbatim_block(
    state::AppState& state, const UpdatePageVerbatimBlockArgs& args) {
  // Designated initializers must keep the order in which the struct declares its fields, and a
  // field left out would silently take its default. base_text travels beside the new text as a
  // separate value.
  return pages::update_page_verbatim_block(state.get_db_path(), {.case_id = args.case_id,
                                                                 .page_id = args.page_id,
                                                                 .mode = args.mode,
                                                                 .text = args.text,
                                                                 .base_text = args.base_text});
}

}  // namespace app::page_cmds
