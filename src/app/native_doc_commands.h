// Handler of `read_doc_native_original`: the reading runs on the blocking pool as the command's
// own step, whose join failure answers "读取原生电子原件异常: {}".
#pragma once

#include <functional>
#include <string>

#include "command_args.h"
#include "common/result.h"
#include "native_doc/native_original.h"
#include "state/app_state.h"

namespace app::native_doc_cmds {

inline constexpr const char* kReadNativeJoinPrefix = "读取原生电子原件异常: ";

// Takes the database path and the vault root now and answers the blocking step.
std::function<common::Result<native_doc::NativeOriginalPayload>()> read_doc_native_original(
    state::AppState& state, const ReadDocNativeOriginalArgs& args);

}  // namespace app::native_doc_cmds
