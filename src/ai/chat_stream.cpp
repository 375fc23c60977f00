/*
 * Converts chat data between JSON and the program's structs, with two degrees of strictness.
 * Requests, and the records inside lists, are read strictly: the first bad field ends the read
 * with its failure. Lines from the agent are read leniently: a text or list of the wrong type is
 * left out and the rest of the event survives. The writers turn events back into JSON for the
 * interface, giving null for what was left out.
 */
#include "ai/chat_stream.h"

#include "common/error_json.h"

#include "ai/record_read.h"
#include "state/json_read.h"

namespace ai {
namespace {

// Reads elements in order and stops at the first failure, which is returned in place of the list.
// An empty array gives an empty list, not an error; `expected` only words the refusal of a value
// that is not an array.
template <class T, class Reader>
common::Result<std::vector<T>> read_list(const common::Json& value, std::string_view expected,
                                         Reader reader) {
  if (!value.is_array()) return state::type_error(value, expected, "");
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto r = reader(element);
    if (!r) return r.failure();
    out.push_back(std::move(*r));
  }
  return out;
}

// A missing key, a null and a value of another type all give nothing; an empty string is kept as a
// value.
std::optional<std::string> text_of(const common::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing key gives nothing, and any other value is left to `rec::as_u64` to accept or refuse.
std::optional<std::uint64_t> count_of(const common::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return rec::as_u64(*it);
}

// Uses the strict element reader but discards its failure, so a malformed list costs the event
// that list and nothing more.
template <class T, class Reader>
std::optional<std::vector<T>> list_of(const common::Json& obj, const char* key, Reader reader) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return std::nullopt;
  auto list = read_list<T>(*it, "a sequence", reader);
  if (!list) return std::nullopt;  // one bad element drops the whole list
  return std::move(*list);
}

// Keeps "no list" apart from "an empty list": the first is written as null, the second as [].
template <class T>
common::OJson list_json(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  common::OJson out = common::OJson::array();
  for (const auto& e : *list) out.push_back(to_json(e));
  return out;
}

}  // namespace

common::OJson to_json(const ChatCitation& c) {
  common::OJson j = common::OJson::object();
  j["doc_id"] = c.doc_id;
  j["doc_title"] = c.doc_title;
  j["page_no"] = c.page_no;
  j["label"] = c.label;
  return j;
}

common::OJson to_json(const ChatToolTrace& t) {
  common::OJson j = common::OJson::object();
  j["round"] = t.round;
  j["tool"] = t.tool;
  j["args"] = t.args;
  j["summary"] = t.summary;
  return j;
}

// The keys up to "skill_title" are always written, with null for an absent value, so a receiver
// can rely on their presence.
common::OJson to_json(const ChatStreamEvent& e) {
  common::OJson j = common::OJson::object();
  j["job_id"] = e.job_id;
  j["case_id"] = e.case_id;
  j["event"] = e.event;
  j["content"] = common::or_null(e.content);
  j["reasoning"] = common::or_null(e.reasoning);
  j["round"] = common::or_null(e.round);
  j["tool"] = common::or_null(e.tool);
  j["args"] = common::or_null(e.args);
  j["summary"] = common::or_null(e.summary);
  j["citations"] = list_json(e.citations);
  j["tool_traces"] = list_json(e.tool_traces);
  j["total_tokens"] = common::or_null(e.total_tokens);
  j["cached_tokens"] = common::or_null(e.cached_tokens);
  j["elapsed_ms"] = common::or_null(e.elapsed_ms);
  j["message"] = common::or_null(e.message);
  j["deliverable_kind"] = common::or_null(e.deliverable_kind);
  j["skill_title"] = common::or_null(e.skill_title);
  // The two error keys appear together or not at all. Events built from agent lines set no kind,
  // so only failures raised by the core carry them.
  if (!e.error_kind.name.empty()) {
    j["error_kind"] = e.error_kind.name;
    j["error_fields"] = common::error_fields_json(e.error_kind.fields);
  }
  return j;
}

common::Result<ChatHistoryMessage> read_chat_history_message(const common::Json& value) {
  auto f = rec::Fields::of(value, "struct ChatHistoryMessage", {"role", "content"});
  if (!f) return f.failure();
  auto role = f->text("role");
  if (!role) return role.failure();
  auto content = f->text("content");
  if (!content) return content.failure();
  return ChatHistoryMessage{std::move(*role), std::move(*content)};
}

// Fields are read in a fixed order and the first failure is returned, so a request with both a bad
// "case_id" and bad "messages" is refused for "case_id".
common::Result<StartChatRequest> read_start_chat_request(const common::Json& value) {
  auto f = rec::Fields::of(value, "struct StartChatRequest",
                           {"case_id", "messages", "thinking", "current_doc_id", "current_page_no",
                            "deliverable_kind", "ui_lang"});
  if (!f) return f.failure();
  StartChatRequest r;
  auto case_id = f->text("case_id");
  if (!case_id) return case_id.failure();
  r.case_id = std::move(*case_id);
  const common::Json* messages = f->get("messages");
  if (messages == nullptr) {
    auto missing = f->text("messages");  // the record's own refusal for a missing field
    return missing.failure();
  }
  // One bad message refuses the whole request. An empty array passes here and is refused later by
  // `spawn_case_chat`.
  auto list = read_list<ChatHistoryMessage>(*messages, "a sequence", read_chat_history_message);
  if (!list) return list.failure();
  r.messages = std::move(*list);
  // The optional fields can still refuse the request: a failed read is returned, and only a
  // successful one is stored.
  auto thinking = f->opt_text("thinking");
  if (!thinking) return thinking.failure();
  r.thinking = std::move(*thinking);
  auto doc = f->opt_text("current_doc_id");
  if (!doc) return doc.failure();
  r.current_doc_id = std::move(*doc);
  auto page = f->opt_i64("current_page_no");
  if (!page) return page.failure();
  r.current_page_no = *page;
  auto kind = f->opt_text("deliverable_kind");
  if (!kind) return kind.failure();
  r.deliverable_kind = std::move(*kind);
  auto lang = f->opt_text("ui_lang");
  if (!lang) return lang.failure();
  r.ui_lang = std::move(*lang);
  return r;
}

// All four fields must read well. Through `list_of`, one citation without a usable "page_no"
// therefore removes every citation of its event.
common::Result<ChatCitation> read_chat_citation(const common::Json& value) {
  auto f =
      rec::Fields::of(value, "struct ChatCitation", {"doc_id", "doc_title", "page_no", "label"});
  if (!f) return f.failure();
  auto doc_id = f->text("doc_id");
  if (!doc_id) return doc_id.failure();
  auto title = f->text("doc_title");
  if (!title) return title.failure();
  auto page = f->i64("page_no");
  if (!page) return page.failure();
  auto label = f->text("label");
  if (!label) return label.failure();
  return ChatCitation{std::move(*doc_id), std::move(*title), *page, std::move(*label)};
}

// Here "round" goes through the strict reader and a failure rejects the trace, whereas the event's
// own "round" is simply left empty when it cannot be read.
common::Result<ChatToolTrace> read_chat_tool_trace(const common::Json& value) {
  auto f = rec::Fields::of(value, "struct ChatToolTrace", {"round", "tool", "args", "summary"});
  if (!f) return f.failure();
  auto round = f->u64("round");
  if (!round) return round.failure();
  auto tool = f->text("tool");
  if (!tool) return tool.failure();
  auto args = f->text("args");
  if (!args) return args.failure();
  auto summary = f->text("summary");
  if (!summary) return summary.failure();
  return ChatToolTrace{*round, std::move(*tool), std::move(*args), std::move(*summary)};
}

// Never fails: each line that parsed as JSON becomes an event. The ids come from the job, so an id
// printed by the agent is ignored.
ChatStreamEvent event_from_agent_line(const common::Json& line, const std::string& job_id,
                                      const std::string& case_id) {
  ChatStreamEvent e;
  e.job_id = job_id;
  e.case_id = case_id;
  e.event = "info";
  if (!line.is_object()) return e;
  if (auto ev = text_of(line, "event")) e.event = std::move(*ev);
  e.content = text_of(line, "content");
  e.reasoning = text_of(line, "reasoning");
  e.round = count_of(line, "round");
  e.tool = text_of(line, "tool");
  e.args = text_of(line, "args");
  e.summary = text_of(line, "summary");
  e.citations = list_of<ChatCitation>(line, "citations", read_chat_citation);
  e.tool_traces = list_of<ChatToolTrace>(line, "tool_traces", read_chat_tool_trace);
  // Lifts the counts out of the nested object: {"usage": {"total_tokens": 12}} sets `total_tokens`
  // to 12 and leaves `cached_tokens` empty.
  if (auto usage = line.find("usage"); usage != line.end() && usage->is_object()) {
    e.total_tokens = count_of(*usage, "total_tokens");
    e.cached_tokens = count_of(*usage, "cached_tokens");
  }
  e.elapsed_ms = count_of(line, "elapsed_ms");
  e.message = text_of(line, "message");
  e.deliverable_kind = text_of(line, "deliverable_kind");
  e.skill_title = text_of(line, "skill_title");
  return e;
}

// Tells the worker that the agent closed its own answer, so an "error" line from the agent is not
// followed by a second error from the core. "cancelled" is not listed because the worker sends it
// itself, after the reading has ended.
bool is_final_event(std::string_view event) { return event == "done" || event == "error"; }

}  // namespace ai
