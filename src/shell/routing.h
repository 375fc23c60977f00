// Routing one call from the page, shared by the window's bridge and the browser bridge:
// facility calls ("plugin:…") through the window's grant to the shell itself, every other name
// to the program's command handler.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "shell/app_handle.h"
#include "shell/reply.h"
#include "shell/shell.h"

namespace shell {

struct WindowState {
  bool visible = true, focused = true, fullscreen = false, maximized = false, minimized = false;
  int inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;  // physical pixels
  double scale_factor = 1.0;
};

// What facility commands need of a shell's main window.
class FacilityHost {
 public:
  virtual ~FacilityHost() = default;
  virtual std::string window_title() = 0;
  virtual void set_window_title(const std::string& title) = 0;
  virtual WindowState window_state() = 0;
  // "open", "save" or "message"; answers through `reply`, possibly later.
  virtual void show_dialog(const std::string& kind, const common::Json& args, Reply reply) = 0;
};

struct CallTarget {
  AppHandle& app;
  FacilityHost& host;
  const AppContext& context;
  const CommandHandler& on_command;
};

// The argument object of a call: null → {}, an object as it is, anything else is refused.
common::Result<common::Json> call_arguments(const std::string& name, common::Json args);

// Answers `reply` exactly once. `own_origin` is false for a page outside the application's own
// origin, which may call nothing. Runs on the event-loop thread.
void route_call(const CallTarget& target, const std::string& name, common::Json args, Reply reply,
                bool own_origin = true);

// Event names: letters, digits, '-', '/', ':', '_'.
bool valid_event_name(const std::string& name);

// "<name> is not available in this shell"
std::string facility_unavailable_text(const std::string& name);

// The kinds of the routing's own refusals.
enum class RoutingErrorKind {
  kCommandNotFound,  // no handler has the name; field "name"
  // What only a caller that is not the page's own client meets (a script on the bridge): the
  // arguments of a call that cannot be read (fields "command", "arg" (empty: the argument object
  // as a whole), "detail": the reader's words) ...
  kInvalidArgs,
  // ... a call the caller may not make (field "command") ...
  kNotAllowed,
  // ... and a command that failed without answering (fields "command", empty when the failure is
  // a background job's, and "detail": what was caught).
  kUnexpectedFailure,
};
std::string_view error_kind_name(RoutingErrorKind kind);

// "invalid args `{arg}` for command `{command}`: {detail}" ("invalid args for command `{command}`:
// {detail}" without an argument), of kind app.invalid_args.
common::Error invalid_args(std::string_view command, std::string_view arg, std::string_view detail);
// The same for a reader's failure `why` after `words` (the detail is `words` and its text); a
// failure that has a kind of its own keeps it, under the same words.
common::Error invalid_args(std::string_view command, std::string_view arg, std::string_view words,
                           const common::Error& why);
// "Command {command} not allowed by ACL", of kind app.not_allowed.
common::Error not_allowed(std::string_view command);

// Where a command failed without answering: its handler threw, its answer could not be written
// as JSON, the routing caught it, or its background job ended without returning.
enum class FailedAt { kHandler, kAnswer, kRouting, kBackground };
// Of kind app.unexpected_failure: "command `{command}` failed unexpectedly: {detail}",
// "failed to convert the answer of command `{command}` to JSON: {detail}", "Command {command}
// failed[: {detail}]", or `words` followed by the detail for a background job.
common::Error unexpected_failure(FailedAt at, std::string_view command, std::string_view detail,
                                 std::string_view words = {});

// "Command <name> not found", of kind `shell.command_not_found`: what the page tells apart from a
// real failure of a command it has.
common::Error command_not_found(const std::string& name);

// The one form of an answer on the wire, in the window and through the browser bridge alike:
// {"ok":true,"value":V} (`text` is V's compact JSON) or {"ok":false,"error":TEXT} with
// "kind" and "fields" beside the text when the error has a kind.
std::string answer_body(bool ok, const std::string& text, const common::ErrorKind& kind = {});

// Compact JSON that never throws (invalid UTF-8 is replaced).
std::string to_json_text(const common::Json& value);

// The one form in which an emitted event's payload reaches the page, in the window and through
// the browser bridge alike: compact JSON, one line, members in the order the emitter wrote them.
// None when `payload_json` is not JSON (the event is dropped).
std::optional<std::string> event_payload_text(const std::string& payload_json);

}  // namespace shell
