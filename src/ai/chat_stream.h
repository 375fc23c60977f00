// The research chat's records: the request that starts a chat, and the "chat-event" stream
// that carries every step of an answer to the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace ai {

inline constexpr std::string_view kChatEvent = "chat-event";

struct ChatHistoryMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

struct StartChatRequest {
  std::string case_id;
  std::vector<ChatHistoryMessage> messages;  // oldest first, ending with the question
  std::optional<std::string> thinking;       // "disabled" when absent
  std::optional<std::string> current_doc_id;
  std::optional<std::int64_t> current_page_no;
  std::optional<std::string> deliverable_kind;
  std::optional<std::string> ui_lang;
};

struct ChatCitation {
  std::string doc_id;
  std::string doc_title;
  std::int64_t page_no = 0;
  std::string label;
};

struct ChatToolTrace {
  std::uint64_t round = 0;
  std::string tool;
  std::string args;
  std::string summary;
};

// One "chat-event". Written with all 17 keys in declaration order, absent values as null.
struct ChatStreamEvent {
  std::string job_id;
  std::string case_id;
  std::string event;  // "delta", "done", "error", "cancelled", "info", …
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::uint64_t> round;
  std::optional<std::string> tool;
  std::optional<std::string> args;
  std::optional<std::string> summary;
  std::optional<std::vector<ChatCitation>> citations;
  std::optional<std::vector<ChatToolTrace>> tool_traces;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> cached_tokens;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::string> message;
  std::optional<std::string> deliverable_kind;
  std::optional<std::string> skill_title;
  // The kind of the core's own failure an "error" event reports, with its fields: sent as
  // "error_kind" and "error_fields" only when there is one.
  common::ErrorKind error_kind;
};

common::OJson to_json(const ChatCitation& c);
common::OJson to_json(const ChatToolTrace& t);
common::OJson to_json(const ChatStreamEvent& e);

// Readers (an object by keys, or an array of the values in declaration order); the error is
// the reason the value was refused.
common::Result<StartChatRequest> read_start_chat_request(const common::Json& value);
common::Result<ChatHistoryMessage> read_chat_history_message(const common::Json& value);
common::Result<ChatCitation> read_chat_citation(const common::Json& value);
common::Result<ChatToolTrace> read_chat_tool_trace(const common::Json& value);

// One parsed line of the chat agent as an event of the job: its "event" when that is text
// ("info" otherwise), the text fields when they are text, counts when they are non-negative
// integers, tokens from "usage", and lists that read whole (else null).
ChatStreamEvent event_from_agent_line(const common::Json& line, const std::string& job_id,
                                      const std::string& case_id);

// Whether the event ends the answer ("done" or "error", exactly).
bool is_final_event(std::string_view event);

}  // namespace ai
