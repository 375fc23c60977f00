/*
 * Builds the text of a systemd user unit and controls the service through systemctl. Building the
 * text only checks, escapes and joins strings; nothing here writes the result to disk. The control
 * calls share one helper that runs the program, drains its output and reduces the outcome to a
 * bool, so a caller cannot tell a failed start from a timeout or a non-zero exit. After a unit
 * file changes, reload_user_units has to run before systemd uses the new text.
 */
#include "platform/user_service.h"

#include <chrono>
#include <cstdio>

#include "platform/paths.h"
#include "platform/user_config.h"
#include "proc_util/process.h"

namespace platform {
namespace {

constexpr auto kSystemctlLimit = std::chrono::seconds(20);

bool has_control(std::string_view s) {
  // Read as unsigned, so the bytes of non-ASCII UTF-8 (0x80 and up) do not turn negative and pass
  // for control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// "%" starts a specifier in every unit setting.
std::string escape_specifiers(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

// One word of a command line: double-quoted, C escapes inside, "$" doubled against variable
// expansion, "%" doubled against specifiers.
std::string quote_word(std::string_view s) {
  std::string out = "\"";
  // As an example, the word a"$b comes out as "a\"$$b", with the outer quotes included.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          // Always two hex digits, so byte 0x01 gives \x01; with its ending zero that takes 5 of
          // the 8 bytes.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Guards settings that are written without quotes: a line break in the value would start a new
// setting, and systemd strips blanks around a value.
common::Status plain_path_setting(std::string_view what, std::string_view value) {
  bool blank_edge = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  if (value.empty() || value.front() != '/' || has_control(value) || blank_edge)
    return common::Error{std::string(what) +
                         " cannot be written into a unit file: " + std::string(value)};
  return common::ok_status();
}

bool systemctl(std::vector<std::string> args) {
  proc_util::Command c;
  c.program = systemctl_program();
  c.args.push_back("--user");
  for (auto& a : args) c.args.push_back(std::move(a));
  c.in = proc_util::Stdio::kNull;
  c.out = proc_util::Stdio::kPipe;
  // Both outputs are piped and then dropped; exchange keeps reading them, so systemctl cannot
  // stall on a full pipe.
  c.err = proc_util::Stdio::kPipe;
  auto child = proc_util::spawn_owned(c);
  if (!child) return false;
  const auto deadline = std::chrono::steady_clock::now() + kSystemctlLimit;
  proc_util::Feed feed;
  // With a stop function set, exchange wakes at least about every 100 ms to ask it, even when the
  // child prints nothing.
  feed.stop = [deadline] { return std::chrono::steady_clock::now() > deadline; };
  auto ex = proc_util::exchange(*child, feed);
  // The kill has to come before the wait, which has no time limit of its own and would block on a
  // systemctl that is still running. The wait then reaps the killed child.
  if (!ex || ex->stopped) child->kill_group();
  auto status = child->wait();
  return ex && !ex->stopped && status && status->success();
}

std::string unit_file(std::string_view name) { return std::string(name) + ".service"; }

}  // namespace

std::filesystem::path user_unit_dir(const std::filesystem::path& home) {
  return config_home(home) / "systemd" / "user";
}

std::filesystem::path user_unit_path(const std::filesystem::path& home, std::string_view name) {
  return user_unit_dir(home) / unit_file(name);
}

common::Result<std::string> user_unit_text(const UserService& s) {
  if (s.arguments.empty()) return common::Error{"no program to run"};
  if (auto st = plain_path_setting("working directory", s.working_directory); !st)
    return st.failure();
  if (auto st = plain_path_setting("error log", s.stderr_log); !st) return st.failure();
  std::string exec;
  for (const auto& a : s.arguments) {
    // Works as a "not the first word" test because a quoted word is never empty: even an empty
    // argument adds two quote characters.
    if (!exec.empty()) exec += ' ';
    exec += quote_word(a);
  }
  std::string env;
  for (const auto& [k, v] : s.environment) {
    if (!env.empty()) env += ' ';
    // Name and value are quoted together, so a value with a space, as in "K=a b", stays one
    // assignment.
    env += quote_word(k + "=" + v);
  }
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + escape_specifiers(s.description) + "\n";
  text += "\n[Service]\n";
  text += "Type=simple\n";
  text += "ExecStart=" + exec + "\n";
  text += "WorkingDirectory=" + escape_specifiers(s.working_directory) + "\n";
  if (!env.empty()) text += "Environment=" + env + "\n";
  text += "StandardOutput=null\n";
  text += "StandardError=append:" + escape_specifiers(s.stderr_log) + "\n";
  // systemd starts the program again even after a clean exit, so ending it for good takes a stop
  // through systemctl, as disable_user_service does.
  text += "Restart=always\n";
  text += "\n[Install]\n";
  text += "WantedBy=default.target\n";
  return text;
}

std::filesystem::path systemctl_program() {
  if (auto p = env_text("VANTREL_SYSTEMCTL"); p && !p->empty()) return *p;
  return "/usr/bin/systemctl";
}

bool user_manager_running() { return systemctl({"show-environment"}); }
bool reload_user_units() { return systemctl({"daemon-reload"}); }
bool enable_user_service(std::string_view name) { return systemctl({"enable", unit_file(name)}); }
bool restart_user_service(std::string_view name) { return systemctl({"restart", unit_file(name)}); }
bool disable_user_service(std::string_view name) {
  // Without --now the service would only be kept from starting at the next login, and a running
  // one would go on.
  return systemctl({"disable", "--now", unit_file(name)});
}

}  // namespace platform
