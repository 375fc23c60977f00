// The process entry: chooses the desktop window or the browser bridge, then runs start-up.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "shell/shell.h"

namespace {

constexpr const char* kUsage =
    "usage: vantrel [--serve [--port N]]\n"
    "  (no option)  open the desktop window (serves through the browser bridge without a display)\n"
    "  --serve      serve the interface on 127.0.0.1 for a browser\n"
    "  --port N     the port to serve on, 0 to 65535 (0 or absent: any free port)\n";

// Prints the fault and then the usage text to standard error; main returns the 2 as its exit
// status.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "vantrel: %s\n%s", text.c_str(), kUsage);
  return 2;
}

// A decimal port 0..65535, digits only.
bool parse_port(const char* s, int& port) {
  // Five characters hold the largest port, so v cannot pass 99999 and needs no overflow check;
  // leading zeros count towards the five, so 00080 gives 80 and 000080 is refused.
  if (s == nullptr || *s == '\0' || std::strlen(s) > 5) return false;
  long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (v > 65535) return false;
  // The caller's value changes only on success.
  port = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  app::RunOptions options;
  bool serve = false;
  bool port_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve") {
      if (serve) return usage_error("--serve given twice");
      serve = true;
    } else if (arg == "--port") {
      if (port_given) return usage_error("--port given twice");
      if (i + 1 >= argc) return usage_error("--port needs a number");
      // The increment steps over the number, so the loop does not read it as an option and argv[i]
      // in the message is the rejected value.
      if (!parse_port(argv[++i], options.port))
        return usage_error(std::string("invalid port `") + argv[i] + "`");
      port_given = true;
    } else {
      return usage_error("unknown argument `" + arg + "`");
    }
  }
  // Checked after the loop so that --port 80 --serve and --serve --port 80 are both accepted.
  if (port_given && !serve) return usage_error("--port goes with --serve");

  if (serve) {
    options.mode = app::RunOptions::Mode::serve;
  } else if (shell::has_display()) {
    options.mode = app::RunOptions::Mode::desktop;
  } else {
    options.mode = app::RunOptions::Mode::serve;
    options.said_no_display = true;  // the bridge says so on standard error
  }
  return app::run(options);
}
