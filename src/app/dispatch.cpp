#include "app/dispatch.h"

#include <cstring>

#include "command_table.inc"

namespace app {
namespace {

bool holds_nul(const std::string& text) {
  return std::memchr(text.data(), '\0', text.size()) != nullptr;
}

// Whether any text of `value` (keys of objects too) holds a NUL. An explicit stack: the depth is
// bounded where a body is read, but this needs no bound of its own.
bool any_text_holds_nul(const common::Json& value) {
  if (value.is_string()) return holds_nul(value.get_ref<const std::string&>());
  if (!value.is_structured()) return false;
  std::vector<const common::Json*> todo{&value};
  while (!todo.empty()) {
    const common::Json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      if (holds_nul(v->get_ref<const std::string&>())) return true;
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (holds_nul(it.key())) return true;
        todo.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const auto& item : *v) todo.push_back(&item);
    }
  }
  return false;
}

// The table entry of `name`, or nullptr. One length test, then whole-name comparisons among the
// names of that length: no allocation and no copy.
const generated::Entry* find_entry(std::string_view name) {
  const std::size_t n = name.size();
  if (n < generated::kMinNameLength || n > generated::kMaxNameLength) return nullptr;
  const generated::Group& g = generated::kGroups[n];
  for (std::size_t i = g.begin; i < g.end; ++i) {
    if (generated::kEntries[i].name == name) return &generated::kEntries[i];
  }
  return nullptr;
}

constexpr std::string_view kChangingCommands[] = {
    "create_case",
    "update_case",
    "update_case_trial_stage",
    "update_case_academic_meta",
    "delete_case",
    "set_case_group",
    "create_case_group",
    "rename_case_group",
    "delete_case_group",
    "set_case_source_dir",
    "set_case_filing_dir",
    "relocate_case_source_dir",
    "toggle_case_mcp",
    "toggle_case_mcp_redact",
    "update_document",
    "delete_document",
    "update_page_verbatim_block",
    "save_deliverable",
    "delete_deliverable",
    // A settings update is announced as "advanced-mode-changed", on which every page reads the
    // settings again.
    "upsert_model_profile",
    "delete_model_profile",
    "select_model_profile",
    "upsert_redaction_entry",
    "toggle_redaction_entry",
    "toggle_all_redaction_entries",
    "delete_redaction_entry",
    "dismiss_import_outcomes",
};

// Reads that answer in milliseconds: run where the bridge's worker waits, a search answers
// without four hand-overs between threads.
constexpr std::string_view kCallerCommands[] = {
    "search_evidence",
};

common::Json arg_text_or_null(const common::Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it != args.end() && it->is_string()) return *it;
  // Records sent whole carry their project under "case_id" ({payload: {case_id, id, …}}).
  if (auto p = args.find("payload"); p != args.end() && p->is_object()) {
    const std::string snake = std::string(key) == "caseId" ? "case_id" : key;
    if (auto in = p->find(snake); in != p->end() && in->is_string()) return *in;
  }
  return nullptr;
}

}  // namespace

bool announces_change(std::string_view name) {
  for (std::string_view n : kChangingCommands)
    if (n == name) return true;
  return false;
}

bool runs_on_caller(std::string_view name) {
  for (std::string_view n : kCallerCommands)
    if (n == name) return true;
  return false;
}

std::string_view error_kind_name(DispatchError kind) {
  switch (kind) {
    case DispatchError::kNulInArgument:
      return "app.nul_in_argument";
  }
  return "";
}

common::Error dispatch_error(DispatchError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case DispatchError::kNulInArgument: {
      const std::string key = common::error_field(fields, "key");
      text = key.empty() ? "参数中含有空字符 (NUL)，已拒绝"
                         : "参数「" + key + "」中含有空字符 (NUL)，已拒绝";
      break;
    }
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

std::optional<common::Error> nul_refusal(std::string_view command, const common::Json& args) {
  if (!args.is_object()) {
    if (!any_text_holds_nul(args)) return std::nullopt;
    return dispatch_error(DispatchError::kNulInArgument,
                          {{"command", std::string(command)}, {"key", ""}});
  }
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (holds_nul(it.key()) || any_text_holds_nul(it.value())) {
      std::string key = it.key();
      if (holds_nul(key)) key = key.substr(0, key.find('\0'));
      return dispatch_error(DispatchError::kNulInArgument,
                            {{"command", std::string(command)}, {"key", key}});
    }
  }
  return std::nullopt;
}

bool dispatch(shell::AppHandle& app, const std::string& name, common::Json args,
              shell::Reply reply) {
  const generated::Entry* e = find_entry(name);
  if (e == nullptr) return false;
  if (auto refused = nul_refusal(name, args)) {
    reply.reject(std::move(*refused));
    return true;
  }
  if (announces_change(name)) {
    common::Json change{{"command", name},
                        {"caseId", arg_text_or_null(args, "caseId")},
                        {"docId", arg_text_or_null(args, "docId")},
                        {"pageId", arg_text_or_null(args, "pageId")},
                        {"id", arg_text_or_null(args, "id")}};
    shell::AppHandle* handle = &app;
    reply = shell::Reply([inner = std::move(reply), handle, change = std::move(change)](
                             bool ok, std::string text, common::ErrorKind kind) {
      if (ok) {
        // Announced before the caller has its answer: once answered, a caller may be gone.
        handle->emit("data-mutated",
                     change.dump(-1, ' ', false, common::Json::error_handler_t::replace));
        inner.resolve(std::move(text));
      } else {
        inner.reject(common::Error{std::move(text), std::move(kind)});
      }
    });
  }
  e->wrapper(app, std::move(args), std::move(reply));
  return true;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < generated::kEntryCount; ++i)
    out.push_back(generated::kEntries[i].name);
  return out;
}

std::size_t request_body_limit(std::string_view name) {
  constexpr std::size_t kMiB = 1 << 20;
  // Families whose arguments carry whole texts or long lists; every other call is a few ids,
  // names and options.
  struct FamilyLimit {
    std::string_view family;
    std::size_t bytes;
  };
  static constexpr FamilyLimit kLarger[] = {
      // Markdown of a whole deliverable, its outline and table rows, a chat's history, the
      // text of a document to restore, a page's block.
      {"academic_deliverables", 16 * kMiB},
      {"citations", 16 * kMiB},
      {"word_export", 16 * kMiB},
      {"deliverable_store", 16 * kMiB},
      {"deliverable_generation", 16 * kMiB},
      {"redaction", 16 * kMiB},
      {"pages", 4 * kMiB},
      {"chat", 16 * kMiB},
      // Plans over every file of a folder.
      {"dossier", 16 * kMiB},
      {"filing", 16 * kMiB},
      {"semantic_plans", 16 * kMiB},
      // 30 s of PCM in Base64 (1.3 MB), or a whole session's transcript.
      {"live_companion", 8 * kMiB},
      // Thousands of chosen paths or ignored files.
      {"import", 8 * kMiB},
      {"ignore_list", 4 * kMiB},
      {"entity_scope", 4 * kMiB},
  };
  const generated::Entry* e = find_entry(name);
  if (e != nullptr) {
    for (const FamilyLimit& f : kLarger)
      if (f.family == e->family) return f.bytes;
  }
  return kMiB;
}

bool is_async_command(std::string_view name) {
  const generated::Entry* e = find_entry(name);
  return e != nullptr && e->async;
}

}  // namespace app
