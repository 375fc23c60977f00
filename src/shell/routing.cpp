/*
 * Checks a call's origin, grant and arguments, then hands it to the shell's own window, app, event
 * and dialog commands or to the program's handler. route_call is the way in, and run_facility
 * relies on the checks made there. Refusals other than that of an unavailable facility carry a
 * kind and named fields, and answer_body turns either outcome into the text sent to the page. JSON
 * is written with invalid UTF-8 replaced, so a bad string in a value cannot make the writing
 * throw.
 */
#include "shell/routing.h"
#include "common/error_json.h"
#include "common/json_parse.h"

#include <atomic>
#include <exception>
#include <string_view>

#include "shell/acl.h"

namespace shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

common::Json size_json(int width, int height) {
  return common::Json{{"width", width}, {"height", height}};
}

void resolve_value(const Reply& reply, const common::Json& value) {
  reply.resolve(to_json_text(value));
}

// Facility calls that are granted; the grant was checked by the caller.
void run_facility(const CallTarget& t, const std::string& name, const common::Json& args,
                  const Reply& reply) {
  // The cut needs a name that starts with the prefix, which route_call has tested:
  // "plugin:window|title" leaves "window|title".
  const std::string_view cmd = std::string_view(name).substr(kPluginPrefix.size());

  if (cmd == "window|title") return resolve_value(reply, t.host.window_title());
  if (cmd == "window|set_title") {
    // args is an object by now, so find is enough to tell a missing title; a title of another type
    // gets the same refusal.
    auto it = args.find("title");
    if (it == args.end() || !it->is_string()) {
      return reply.reject(invalid_args(name, "title", "expected a string"));
    }
    t.host.set_window_title(it->get<std::string>());
    return resolve_value(reply, nullptr);
  }
  // One snapshot serves the queries below. A window command that matches none of them falls
  // through to the refusal at the end.
  if (cmd.substr(0, 7) == "window|") {
    const WindowState w = t.host.window_state();
    if (cmd == "window|is_visible") return resolve_value(reply, w.visible);
    if (cmd == "window|is_focused") return resolve_value(reply, w.focused);
    if (cmd == "window|is_fullscreen") return resolve_value(reply, w.fullscreen);
    if (cmd == "window|is_maximized") return resolve_value(reply, w.maximized);
    if (cmd == "window|is_minimized") return resolve_value(reply, w.minimized);
    if (cmd == "window|inner_size")
      return resolve_value(reply, size_json(w.inner_width, w.inner_height));
    if (cmd == "window|outer_size")
      return resolve_value(reply, size_json(w.outer_width, w.outer_height));
    if (cmd == "window|scale_factor") return resolve_value(reply, w.scale_factor);
  }

  if (cmd == "app|name") return resolve_value(reply, t.context.product_name);
  if (cmd == "app|version") return resolve_value(reply, t.context.version);
  if (cmd == "app|identifier") return resolve_value(reply, t.context.identifier);

  if (cmd == "event|listen" || cmd == "event|unlisten" || cmd == "event|emit" ||
      cmd == "event|emit_to") {
    // Answered before the event name is checked, so unlisten needs no arguments.
    if (cmd == "event|unlisten") return resolve_value(reply, nullptr);
    auto ev = args.find("event");
    if (ev == args.end() || !ev->is_string() || !valid_event_name(ev->get<std::string>())) {
      return reply.reject(invalid_args(
          name, "event", "expected an event name of letters, digits, '-', '/', ':' or '_'"));
    }
    if (cmd == "event|listen") {
      // Delivery happens in the page (window.__VANTREL__.listen or the event stream); the id
      // only lets the page pair its unlisten call.
      static std::atomic<long long> next_id{1};
      // The counter starts at 1 and is shared by the whole process, so two listen calls never get
      // the same id.
      return resolve_value(reply, next_id.fetch_add(1));
    }
    auto payload = args.find("payload");
    // An emit without a payload sends the JSON text null rather than being refused.
    t.app.emit(ev->get<std::string>(), payload == args.end() ? "null" : to_json_text(*payload));
    return resolve_value(reply, nullptr);
  }

  if (cmd == "dialog|open" || cmd == "dialog|save" || cmd == "dialog|message") {
    // substr(7) drops "dialog|", so the host gets "open", "save" or "message" and takes over the
    // answer.
    return t.host.show_dialog(std::string(cmd.substr(7)), args, reply);
  }

  // Reached by a granted name that no branch above serves.
  reply.reject(facility_unavailable_text(name));
}

}  // namespace

std::string_view error_kind_name(RoutingErrorKind kind) {
  switch (kind) {
    case RoutingErrorKind::kCommandNotFound:
      return "shell.command_not_found";
    case RoutingErrorKind::kInvalidArgs:
      return "app.invalid_args";
    case RoutingErrorKind::kNotAllowed:
      return "app.not_allowed";
    case RoutingErrorKind::kUnexpectedFailure:
      return "app.unexpected_failure";
  }
  // Only a value outside the enumerators gets here; answer_body treats an empty name as an error
  // without a kind.
  return "";
}

// For example, command "plugin:window|set_title", arg "title" and detail "expected a string" give
// "invalid args `title` for command `plugin:window|set_title`: expected a string". The three parts
// also travel as fields, so a caller need not parse the text.
common::Error invalid_args(std::string_view command, std::string_view arg,
                           std::string_view detail) {
  std::string text = "invalid args ";
  if (!arg.empty()) text.append("`").append(arg).append("` ");
  text.append("for command `").append(command).append("`: ").append(detail);
  return common::kinded_error(RoutingErrorKind::kInvalidArgs, std::move(text),
                              {{"command", std::string(command)},
                               {"arg", std::string(arg)},
                               {"detail", std::string(detail)}});
}

common::Error invalid_args(std::string_view command, std::string_view arg, std::string_view words,
                           const common::Error& why) {
  // Without a kind, the failure's text is joined straight onto words as the detail, so words must
  // bring its own separator.
  if (why.kind.name.empty()) return invalid_args(command, arg, std::string(words) + why.text);
  // Built only for its text; its kind and fields are not used, because those of the failure are to
  // survive.
  common::Error head = invalid_args(command, arg, words);
  return common::with_words(head.text, why);
}

common::Error not_allowed(std::string_view command) {
  return common::kinded_error(RoutingErrorKind::kNotAllowed, acl_refusal_text(std::string(command)),
                              {{"command", std::string(command)}});
}

// words is read only for kBackground. Both fields are filled in each case, also where the text
// does not name the command.
common::Error unexpected_failure(FailedAt at, std::string_view command, std::string_view detail,
                                 std::string_view words) {
  std::string text;
  switch (at) {
    case FailedAt::kHandler:
      text.append("command `").append(command).append("` failed unexpectedly: ").append(detail);
      break;
    case FailedAt::kAnswer:
      text.append("failed to convert the answer of command `")
          .append(command)
          .append("` to JSON: ")
          .append(detail);
      break;
    case FailedAt::kRouting:
      text.append("Command ").append(command).append(" failed");
      // Without a detail the text ends at "failed", with no dangling colon.
      if (!detail.empty()) text.append(": ").append(detail);
      break;
    case FailedAt::kBackground:
      text.append(words).append(detail);
      break;
  }
  return common::kinded_error(RoutingErrorKind::kUnexpectedFailure, std::move(text),
                              {{"command", std::string(command)}, {"detail", std::string(detail)}});
}

common::Error command_not_found(const std::string& name) {
  return common::kinded_error(RoutingErrorKind::kCommandNotFound, "Command " + name + " not found",
                              {{"name", name}});
}

std::string command_not_found_text(const std::string& name) { return command_not_found(name).text; }

std::string answer_body(bool ok, const std::string& text, const common::ErrorKind& kind) {
  // An empty text becomes null, since nothing after "value": would not be valid JSON. The kind is
  // ignored for a success.
  if (ok) {
    // `text` is the handler's compact JSON; spliced as a value, not re-parsed.
    return "{\"ok\":true,\"value\":" + (text.empty() ? std::string("null") : text) + "}";
  }
  common::OJson body{{"ok", false}, {"error", text}};
  // An error without a kind has neither member, so a reader must test for "kind" before using
  // "fields".
  if (!kind.name.empty()) {
    body["kind"] = kind.name;
    body["fields"] = common::error_fields_json(kind.fields);
  }
  return body.dump(-1, ' ', false, common::OJson::error_handler_t::replace);
}

std::string facility_unavailable_text(const std::string& name) {
  return name + " is not available in this shell";
}

std::string to_json_text(const common::Json& value) {
  // An indent of -1 is the library's compact form, without line breaks; its default error handler
  // would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, common::Json::error_handler_t::replace);
}

// Parsing and writing again removes the emitter's spacing and line breaks: { "b": 1, "a": 2 }
// becomes {"b":1,"a":2}.
std::optional<std::string> event_payload_text(const std::string& payload_json) {
  // Ordered: re-serialising with sorted members would change what the emitter sent.
  common::OJson payload = common::try_parse_ordered_json(payload_json);
  if (payload.is_discarded()) return std::nullopt;
  return payload.dump(-1, ' ', false, common::OJson::error_handler_t::replace);
}

// Plain ASCII ranges keep the result independent of the locale: "job:4/done" passes, while "job
// done", "a.b" and a name with an accented letter fail.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

common::Result<common::Json> call_arguments(const std::string& name, common::Json args) {
  if (args.is_null()) return common::Json::object();
  if (args.is_object()) return args;
  // The empty arg marks the argument object as a whole, so the text names no single argument.
  return invalid_args(name, "", "expected a JSON object");
}

void route_call(const CallTarget& target, const std::string& name, common::Json args, Reply reply,
                bool own_origin) {
  try {
    // A name shorter than the prefix is compared as far as it goes and simply does not match.
    const bool facility = name.compare(0, kPluginPrefix.size(), kPluginPrefix) == 0;
    // A foreign origin is refused before the kind of call matters. The grant list is asked only
    // about facility calls; the program's commands need no entry there.
    if (!own_origin || (facility && !acl_allows(name))) {
      return reply.reject(not_allowed(name));
    }
    auto checked = call_arguments(name, std::move(args));
    if (!checked) return reply.reject(checked.failure());
    if (facility) return run_facility(target, name, *checked, reply);
    // The handler returns false for a name it does not have. An unset handler counts the same, so
    // the call still gets an answer.
    if (!target.on_command || !target.on_command(target.app, name, std::move(*checked), reply)) {
      reply.reject(command_not_found(name));
    }
  } catch (const std::exception& e) {
    // A handler may throw after it has answered; Reply then drops this rejection and the first
    // answer stands. Only what is thrown before the handler returns is caught here, so work it
    // leaves running must report its own failure.
    reply.reject(unexpected_failure(FailedAt::kRouting, name, e.what()));
  } catch (...) {
    reply.reject(unexpected_failure(FailedAt::kRouting, name, ""));
  }
}

}  // namespace shell
