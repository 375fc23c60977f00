/*
 * Leaves a crash event in the spool when the process is about to die, by two routes. Uncaught
 * exceptions reach on_terminate, which can use ordinary code and goes through record_crash. Fatal
 * signals reach on_fatal_signal, which assembles its line from buffers filled at installation.
 * Both then pass control to the handling found at installation. The flag in_signal joins the
 * routes: on_terminate sets it before aborting, so the SIGABRT that follows adds no second event.
 */
#include "telemetry/crash.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "telemetry/events.h"
#include "telemetry/sanitize.h"
#include "telemetry/spool.h"

namespace telemetry {
namespace {

std::terminate_handler previous_handler = nullptr;
std::atomic<bool> installed{false};
// Per thread: if recording the crash ends in std::terminate again, the second entry skips
// recording and goes straight on to the abort.
thread_local bool in_hook = false;

// ---- fatal signals ----------------------------------------------------------------------
//
// The handler may only make async-signal-safe calls: everything but the time, the signal name
// and the thread name is prepared at installation, and the line goes out in one O_APPEND write
// without the spool lock. The next ordinary append trims the spool back to its limit.

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Indexed by signal number, hence NSIG entries, though just those in kSignals are filled.
struct sigaction previous_actions[NSIG];
// Filled before the handlers are installed, as the handler reads it without a check.
char spool_path_buf[4096];
char line_head[512];  // {"severity":"fatal",... "message":"core fatal signal
char alt_stack[64 * 1024];
volatile sig_atomic_t in_signal = 0;

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// A fixed buffer on the stack, so the handler needs no allocation. Text that does not fit is cut
// off, and `len` gives the length because no terminating zero is written.
struct LineBuf {
  char data[1024];
  std::size_t len = 0;
  void put(const char* s) {
    while (*s != '\0' && len + 1 < sizeof data) data[len++] = *s++;
  }
  // Digits come out lowest first, are padded with zeros up to `width`, then copied in reverse: 7
  // with width 2 gives "07". A wider number keeps its digits, and a negative one counts as 0.
  void put_digits(long v, int width) {
    char tmp[24];
    int n = 0;
    if (v < 0) v = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0 && n < 20);
    while (n < width) tmp[n++] = '0';
    while (n > 0 && len + 1 < sizeof data) data[len++] = tmp[--n];
  }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long z, long& y, unsigned& m, unsigned& d) {
  // Years are counted from 1 March here, which puts the leap day at the end. Day 0 becomes 719468:
  // era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1 of month 1 in year 1969.
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the 1969 of the example becomes
  // 1970.
  if (m <= 2) ++y;
}

void on_fatal_signal(int sig) {
  // One line per process: a second fatal signal, or the abort after on_terminate, skips the
  // writing and goes on to the earlier handling.
  if (in_signal == 0) {
    in_signal = 1;
    char thread[17] = {0};
    if (prctl(PR_GET_NAME, thread, 0, 0, 0) != 0 || thread[0] == '\0')
      std::memcpy(thread, "unnamed", 8);
    // The name goes between JSON quotes without escaping, so a quote, backslash or control
    // character is replaced by one underscore. Zero bytes stay, since they end the text.
    for (char& c : thread)
      if (c == '"' || c == '\\' || (c != '\0' && static_cast<unsigned char>(c) < 0x20)) c = '_';
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    long secs = ts.tv_sec > 0 ? ts.tv_sec : 0;
    long y;
    unsigned mo, d;
    civil_from_days(secs / 86400, y, mo, d);
    // Seconds into the UTC day: 3661 is written as 01:01:01.
    const long sod = secs % 86400;

    LineBuf b;
    b.put(line_head);
    b.put(signal_name(sig));
    b.put(" at signal handler: fatal signal ");
    b.put(signal_name(sig));
    b.put("\",\"detail_json\":{\"location\":\"signal handler\",\"thread\":\"");
    b.put(thread);
    b.put("\"},\"client_ts\":\"");
    b.put_digits(y, 4);
    b.put("-");
    b.put_digits(mo, 2);
    b.put("-");
    b.put_digits(d, 2);
    b.put("T");
    b.put_digits(sod / 3600, 2);
    b.put(":");
    b.put_digits(sod / 60 % 60, 2);
    b.put(":");
    b.put_digits(sod % 60, 2);
    b.put("Z\"}\n");
    int fd = ::open(spool_path_buf, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t rc = ::write(fd, b.data, b.len);
      (void)rc;
      ::close(fd);
    }
  }
  // Back to what was there before (the default: a core dump), and deliver the signal again.
  sigaction(sig, &previous_actions[sig], nullptr);
  // The signal is blocked while its handler runs, so this one waits until the return and then
  // meets the action restored above. Restoring has to come first.
  raise(sig);
}

void install_signal_hooks() {
  const std::string path = spool_path().string();
  // A path that does not fit leaves the signal handlers uninstalled; the terminate handler is
  // already set and stays.
  if (path.size() >= sizeof spool_path_buf) return;
  std::memcpy(spool_path_buf, path.c_str(), path.size() + 1);
  std::error_code ec;
  std::filesystem::create_directories(spool_path().parent_path(), ec);
  // Has to fit line_head with its final zero. Keys and their order match to_json in events.cpp,
  // and the handler adds the rest of the message, detail_json and client_ts, so a changed field
  // has to be changed in both places.
  const std::string head =
      "{\"severity\":\"fatal\",\"category\":\"crash\",\"event_name\":\"core_fatal_signal\","
      "\"error_code\":\"CORE_FATAL_SIGNAL\",\"compute_mode\":\"\",\"provider\":\"\",\"model\":\"\","
      "\"file_ext\":\"\",\"page_count\":null,\"duration_ms\":null,\"input_tokens\":null,"
      "\"output_tokens\":null,\"message\":\"core fatal signal ";
  std::memcpy(line_head, head.c_str(), head.size() + 1);

  // Gives the handler a stack of its own on the installing thread, so it can run there even when
  // that thread's stack is used up.
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_handler = &on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigaction(sig, &sa, &previous_actions[sig]);
  }
}

// ---- uncaught exceptions ------------------------------------------------------------------

void on_terminate() {
  if (!in_hook) {
    in_hook = true;
    std::string text = "terminate called without an active exception";
    // Null when std::terminate was called with no exception in flight; the text set above then
    // stands. Rethrowing is the way to learn the type.
    if (auto ep = std::current_exception()) {
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        text = e.what();
      } catch (const std::string& s) {
        text = s;
      } catch (const char* s) {
        text = s != nullptr ? s : "unknown exception";
      } catch (...) {
        text = "unknown exception";
      }
    }
    try {
      // C++ exceptions do not carry the throw site; the hook names where it caught the fault.
      record_crash(text, "uncaught exception", current_thread_name());
    } catch (...) {
    }
  }
  // The abort below must not be recorded a second time by the signal hook.
  in_signal = 1;
  if (previous_handler != nullptr && previous_handler != &on_terminate) previous_handler();
  std::abort();
}

}  // namespace

void install_panic_hook() {
  // A second installation would store these hooks as their own predecessors, and handing over
  // would lead back to them.
  if (installed.exchange(true)) return;
  previous_handler = std::set_terminate(&on_terminate);
  install_signal_hooks();
}

std::string current_thread_name() {
  char buf[32] = {0};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0') return "unnamed";
  return buf;
}

void record_crash(const std::string& message, const std::string& location,
                  const std::string& thread_name) {
  // The thread name and location are cleaned one by one for the detail; the message below joins
  // the raw location and text and is cleaned as a whole.
  const std::string where = sanitize_log_text(location, 240);
  common::Json detail = {{"location", where},
                         {"thread", thread_name.empty() ? std::string("unnamed")
                                                        : sanitize_log_text(thread_name, 64)}};
  TelemetryEvent e = make_event({.severity = "fatal",
                                 .category = "crash",
                                 .event_name = "core_panic",
                                 .error_code = "CORE_PANIC",
                                 .message = "core panic at " + location + ": " + message,
                                 .detail_json = std::move(detail)});
  e.message = sanitize_log_text(e.message, 1000);
  // Goes to the spool directly, past the switch and confidentiality checks in
  // enqueue_diagnostic_event.
  append_to_spool_path(spool_path(), to_json(e));
}

}  // namespace telemetry
