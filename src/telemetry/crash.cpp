#include "telemetry/crash.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "telemetry/spool.h"

namespace telemetry {
namespace {

constexpr std::size_t kMaxMessageChars = 1000;

std::terminate_handler previous_handler = nullptr;
std::atomic<bool> installed{false};
thread_local bool in_hook = false;

// Cuts a text to at most `max` characters (UTF-8 code points), marking the cut with "…".
std::string cut_chars(const std::string& s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == max) return s.substr(0, i) + "…";
      ++count;
    }
  }
  return s;
}

// Invalid UTF-8 (a fault text may carry any bytes) would make the event unwritable.
std::string valid_utf8(const std::string& s) {
  return common::Json::parse(
             common::Json(s).dump(-1, ' ', false, common::Json::error_handler_t::replace))
      .get<std::string>();
}

void on_terminate() {
  if (!in_hook) {
    in_hook = true;
    std::string text = "terminate called without an active exception";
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
  if (previous_handler != nullptr && previous_handler != &on_terminate) previous_handler();
  std::abort();
}

}  // namespace

void install_panic_hook() {
  if (installed.exchange(true)) return;
  previous_handler = std::set_terminate(&on_terminate);
}

std::string current_thread_name() {
  char buf[32] = {0};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0') return "unnamed";
  return buf;
}

void record_crash(const std::string& message, const std::string& location,
                  const std::string& thread_name) {
  common::OJson event;
  event["severity"] = "fatal";
  event["category"] = "crash";
  event["event_name"] = "core_panic";
  event["error_code"] = "CORE_PANIC";
  event["compute_mode"] = "";
  event["provider"] = "";
  event["model"] = "";
  event["file_ext"] = "";
  event["page_count"] = nullptr;
  event["duration_ms"] = nullptr;
  event["input_tokens"] = nullptr;
  event["output_tokens"] = nullptr;
  event["message"] =
      cut_chars(valid_utf8("core panic at " + location + ": " + message), kMaxMessageChars);
  event["detail_json"] = {{"location", cut_chars(valid_utf8(location), 240)},
                          {"thread", thread_name.empty() ? "unnamed" : valid_utf8(thread_name)}};
  event["client_ts"] = utc_iso_now();
  append_to_spool_path(spool_path(), event);
}

void flush_spool_once(bool telemetry_enabled, bool cn_compliance_lock) {
  if (!telemetry_enabled) return;
  // No upload service is built yet: the spool stays as it is.
  (void)cn_compliance_lock;
}

}  // namespace telemetry
