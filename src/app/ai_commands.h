// Handlers of the research assistant: chat jobs and page translation.
#pragma once

#include <functional>
#include <string>

#include "ai/chat_job.h"
#include "ai/translate.h"
#include "command_args.h"
#include "common/result.h"
#include "pages/translation_cache.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace app::ai_cmds {

// Synchronous: the checks, the project and the endpoint on the calling thread; the job id.
common::Result<std::string> start_case_chat(shell::AppHandle& app, const ai::StartChatRequest& req);
// Synchronous: true when a job of that id is registered (it is then cancelled).
bool cancel_chat(state::AppState& state, const CancelChatArgs& args);

// Asynchronous: the step the blocking pool runs (cache read, endpoint, model call).
std::function<common::Result<pages::PageTranslationResult>()> translate_document_page(
    shell::AppHandle& app, ai::TranslatePageRequest req);

}  // namespace app::ai_cmds
