// The research chat job: one question, answered by the chat agent (`core.chat_agent`) as a
// child process, whose JSON lines are relayed as "chat-event" events until the answer ends.
#pragma once

#include <string>

#include "ai/chat_stream.h"
#include "common/json.h"
#include "common/result.h"
#include "shell/app_handle.h"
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

// Checks the request ("对话消息不能为空"), finds the project ("研究课题不存在: {id}"), resolves
// its "llm" endpoint (the resolver's text), registers the job and starts its worker; answers
// the job id ("chat_" and ten hexadecimal digits). `app` must outlive the job.
common::Result<std::string> spawn_case_chat(shell::AppHandle& app, state::AppState& state,
                                            const StartChatRequest& request);

}  // namespace ai
