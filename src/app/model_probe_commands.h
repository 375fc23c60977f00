// Handlers of the model probe (testing a compute plan, discovering model servers) and of the
// offline OCR of a region drawn on a page scan.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ai/model_probe.h"
#include "ai/region_ocr.h"
#include "command_args.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace app::model_cmds {

// Blocking pool, for the whole run of the probe.
common::Result<common::OJson> test_model_profile(state::AppState& state,
                                                 const ai::TestProfileRequest& req);
common::Result<common::OJson> discover_local_models(state::AppState& state,
                                                    const DiscoverLocalModelsArgs& args);

inline constexpr const char* kRegionOcrJoinPrefix = "本机框选 OCR 执行异常: ";

// Copies what the OCR needs of the state now and answers the blocking step.
std::function<common::Result<ai::RegionOcrResult>()> ocr_cropped_page_region(
    state::AppState& state, ai::RegionOcrRequest req);

}  // namespace app::model_cmds
