#include "app/ai_commands.h"

#include <utility>

namespace app::ai_cmds {

common::Result<std::string> start_case_chat(shell::AppHandle& app,
                                            const ai::StartChatRequest& req) {
  return ai::spawn_case_chat(app, app.app_state(), req);
}

bool cancel_chat(state::AppState& state, const CancelChatArgs& args) {
  return state.cancel_job(args.job_id);
}

std::function<common::Result<pages::PageTranslationResult>()> translate_document_page(
    shell::AppHandle& app, ai::TranslatePageRequest req) {
  // The shell's handle lives for the process, so the step may keep it.
  return [&app, req = std::move(req)] { return ai::translate_document_page(app.app_state(), req); };
}

}  // namespace app::ai_cmds
