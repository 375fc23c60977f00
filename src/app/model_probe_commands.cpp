/*
 * Passes model tests, the search for local models and the OCR of a page region to the ai module;
 * the OCR alone is answered as a step to run later.
 */
#include "app/model_probe_commands.h"

namespace app::model_cmds {

common::Result<common::OJson> test_model_profile(state::AppState& state,
                                                 const ai::TestProfileRequest& req) {
  return ai::test_model_profile(state, req);
}

common::Result<common::OJson> discover_local_models(state::AppState& state,
                                                    const DiscoverLocalModelsArgs& args) {
  return ai::discover_local_models(state, args.custom_base_url, args.profile_id);
}

std::function<common::Result<ai::RegionOcrResult>()> ocr_cropped_page_region(
    state::AppState& state, ai::RegionOcrRequest req) {
  // Paths and OCR settings are gathered before the step is queued, so later changes to the
  // settings do not reach it.
  ai::RegionOcrContext ctx{state.vault_root(), state.get_db_path(), state.python_path(),
                           state.get_settings().local_ocr};
  return [ctx = std::move(ctx), req = std::move(req)] {
    return ai::ocr_cropped_page_region(ctx, req);
  };
}

}  // namespace app::model_cmds
