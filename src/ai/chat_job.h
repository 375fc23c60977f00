// The research chat job: one question, answered by the chat agent (`core.chat_agent`) as a
// child process, whose JSON lines are relayed as "chat-event" events until the answer ends.
#pragma once

#include <string>

#include "ai/chat_stream.h"
#include "common/event_sink.h"
#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"
#include "state/endpoint.h"
#include "state/settings.h"

namespace ai {

// The agent's configuration document (keys in ascending order at every level): the project,
// the conversation, the reader's position, the settings' language and profile card and the
// endpoint under "vlm".
common::Json chat_agent_config(const StartChatRequest& request, const std::string& db_path,
                               const std::string& security_level,
                               const state::ResolvedEndpoint& endpoint,
                               const state::VlmSettings& settings);

// The kinds of the research chat's own failures, which the interface words.
enum class ChatError {
  kEmptyMessages,  // the request holds no message
  kStartFailed,    // "detail": why the chat engine could not be started, in the system's words
  kEndedEarly,     // the chat engine ended before its answer was complete, saying nothing
  kEngineFailed,   // "detail": what the chat engine wrote on its error output as it ended
};
std::string_view error_kind_name(ChatError kind);
// The failure of `kind`, its Chinese text made from `fields`.
common::Error chat_error(ChatError kind, common::ErrorFields fields = {});

// Checks the request (chat.empty_messages), finds the project ("研究课题不存在: {id}"), resolves
// its "llm" endpoint (the resolver's text), registers the job and starts its worker; answers
// the job id ("chat_" and ten hexadecimal digits). `app` must outlive the job.
common::Result<std::string> spawn_case_chat(common::EventSink& app, state::AppState& state,
                                            const StartChatRequest& request);

}  // namespace ai
