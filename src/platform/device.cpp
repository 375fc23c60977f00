/*
 * Answers the computer's name, its hardware id and the platform id from system files and kernel
 * calls. The first two try their sources in order and treat a blank one as missing, so the caller
 * gets non-empty text or nothing.
 */
#include "platform/device.h"
#include "common/text.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "common/utf8.h"
#include "platform/data_dir.h"

namespace platform {
namespace {

// The machine-info value, with the shell-style quoting that file allows.
std::string unquote(std::string v) {
  v = common::trim_ascii(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char q = v.front();
    std::string out;
    // Inside double quotes a backslash yields the character after it: "a\"b" becomes a"b. The i +
    // 2 bound keeps a backslash that stands right before the closing quote as itself.
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      if (q == '"' && v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return common::trim_ascii(out);
  }
  return v;
}

// Debian's machine-info path; a test may point elsewhere.
std::string machine_info_path() {
  const char* v = std::getenv("VANTREL_MACHINE_INFO");
  return v != nullptr ? v : "/etc/machine-info";
}

}  // namespace

std::optional<std::string> computer_name() {
  if (auto text = read_file(machine_info_path())) {
    std::size_t pos = 0;
    // After a final newline pos equals the size; substr then gives an empty line and the loop
    // ends.
    while (pos <= text->size()) {
      auto nl = text->find('\n', pos);
      std::string line = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      line = common::trim_ascii(line);
      if (line.rfind("PRETTY_HOSTNAME=", 0) == 0) {
        std::string v = common::utf8::lossy(unquote(line.substr(16)));
        // A blank value does not stop the search: a later line or the host name may still answer.
        if (!v.empty()) return v;
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  // gethostname may leave a truncated name unterminated; the zeroed last byte, withheld from it,
  // ends the text.
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) == 0) {
    std::string v = common::trim_ascii(common::utf8::lossy(buf));
    if (!v.empty()) return v;
  }
  return std::nullopt;
}

std::optional<std::string> hardware_id() {
  const char* override_path = std::getenv("VANTREL_MACHINE_ID_FILE");
  // Once the override is set the system files are not consulted, even when its file is missing or
  // blank.
  if (override_path != nullptr) {
    if (auto t = read_file(override_path); t && !common::trim_ascii(*t).empty()) return common::trim_ascii(*t);
    return std::nullopt;
  }
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto t = read_file(p); t && !common::trim_ascii(*t).empty()) return common::trim_ascii(*t);
  }
  return std::nullopt;
}

std::string platform_id() {
  struct utsname u {};
  std::string arch = uname(&u) == 0 ? std::string(u.machine) : std::string();
  if (arch.empty()) arch = "unknown";
  return "linux-" + arch;
}

}  // namespace platform
