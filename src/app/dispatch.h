// The command dispatcher: routes each named command of the page to its wrapper.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/app_handle.h"
#include "shell/reply.h"

namespace app {

// The kinds of the refusals the dispatcher answers itself.
enum class DispatchError {
  kNulInArgument,  // fields "command", "key": a text of the arguments holds a NUL character
};
std::string_view error_kind_name(DispatchError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error dispatch_error(DispatchError kind, common::ErrorFields fields);

// Exact, byte-for-byte name match. A known name is handed to its wrapper, which answers through
// `reply`, and true is returned; an unknown name returns false and leaves `reply` unanswered.
// Synchronous commands answer before this returns; asynchronous ones later, from the runtime.
// One check comes before the wrapper, for every command alike: a text anywhere in the arguments
// (a value or a key, at any depth) that holds a NUL character refuses the call, since a NUL cuts
// a text short wherever it is handed on as a C string (a path, a child's argument) and no text
// the user writes holds one.
// A command that changes what other windows and tabs show (a project, a page's text, a
// deliverable, the compute plans, redaction entries) that succeeds is followed by the event
// "data-mutated" to every listener of the core, {command, caseId, docId, pageId, id} (each a
// text of the arguments, or null), so that they reload what they show.
bool dispatch(shell::AppHandle& app, const std::string& name, common::Json args,
              shell::Reply reply);

// Whether a successful call of `name` is announced as "data-mutated".
bool announces_change(std::string_view name);

// The refusal of arguments holding a NUL character, naming the top-level key it was found
// under; none when no text holds one.
std::optional<common::Error> nul_refusal(std::string_view command, const common::Json& args);

// Whether a caller that waits for the answer may run a call of `name` whole on its own thread
// (app::RunOnCaller): a short read, over in milliseconds, that starts nothing that outlives it.
bool runs_on_caller(std::string_view name);

// The routed names, and whether a name is routed as an asynchronous command.
std::vector<std::string_view> command_names();
bool is_async_command(std::string_view name);

// The largest request body the browser bridge reads for a call of `name`: its family's
// largest legitimate argument object with a margin; 1 MiB for any other name.
std::size_t request_body_limit(std::string_view name);

}  // namespace app
