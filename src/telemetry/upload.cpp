#include "telemetry/upload.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/account.h"
#include "auth/device.h"
#include "auth/gateway.h"
#include "auth/gateway_rules.h"
#include "common/json.h"
#include "net/http.h"
#include "platform/data_dir.h"
#include "platform/device.h"
#include "telemetry/crash.h"
#include "telemetry/spool.h"

namespace telemetry {
namespace {

constexpr std::size_t kBatch = 25;

// Uploads on threads of their own, and the process's exit. A thread still sending when the process
// exits would run on into the cryptography library and the spool after their exit-time clean-up
// freed them, so exit stops the uploads first: it asks each transfer to end and waits for the
// threads, a bounded time. Never destroyed, so it outlives every exit handler.
struct Uploads {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  std::atomic<bool> stopping{false};
};

Uploads& uploads() {
  static auto* u = new Uploads();
  return *u;
}

constexpr auto kExitWait = std::chrono::seconds(3);

void stop_uploads_at_exit() {
  auto& u = uploads();
  u.stopping = true;
  std::unique_lock lock(u.mu);
  u.idle.wait_for(lock, kExitWait, [&] { return u.running == 0; });
}

// Exit handlers run last-registered first: the cryptography library's clean-up is registered at its
// initialisation, so it is initialised here, before this handler is registered after it.
void register_exit_stop() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_crypto(0, nullptr);
    (void)spool_lock();
    (void)uploads();
    std::atexit(stop_uploads_at_exit);
  });
}

bool stopping() { return uploads().stopping.load(); }

std::vector<std::string> nonempty_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string l = common::trim_ascii(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (!l.empty()) out.push_back(std::move(l));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

void flush_body(bool compliance_lock) {
  const auto path = spool_path();
  std::vector<std::string> taken;
  {
    std::unique_lock lock(spool_lock(), std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(5))) return;
    auto text = platform::read_file(path);
    if (!text) return;
    for (auto& l : nonempty_lines(*text)) {
      if (taken.size() == kBatch) break;
      taken.push_back(std::move(l));
    }
  }
  if (taken.empty() || stopping()) return;
  common::OJson events = common::OJson::array();
  for (const auto& l : taken) {
    try {
      events.push_back(common::parse_ordered_json(l));
    } catch (...) {
    }
  }
  if (events.empty()) {
    std::unique_lock lock(spool_lock(), std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(5))) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return;
  }

  if (stopping()) return;
  auth::PersistedAuthState state = auth::load_persisted_state();
  const std::string gateway = auth::resolve_live_api_base(state, compliance_lock);
  if (auth::gateway_scheme_refusal(gateway)) return;  // nothing goes out over plain http
  std::string token = common::trim_ascii(state.access_token).empty() ? std::string() : state.access_token;

  common::OJson body;  // members in ascending key order
  body["app_version"] = auth::kAppVersion;
  body["device_fingerprint_hash"] = auth::current_device_fingerprint_hash();
  body["edition"] = auth::kEditionWord;
  body["events"] = std::move(events);
  body["os_platform"] = platform::platform_id();
  body["os_version"] = "linux";

  net::ClientOptions o;
  o.user_agent = auth::kUserAgent;
  o.connect_timeout_ms = 5000;
  o.timeout_ms = 8000;
  auto client = net::build_client(o);
  if (!client.ok()) return;
  std::string url = auth::trim_base_url(gateway) + "/v1/telemetry/batch";
  net::Request req;
  req.method = "POST";
  req.url = url;
  req.body = body.dump(-1, ' ', false, common::OJson::error_handler_t::replace);
  req.json_body = true;
  req.bearer = token;
  req.cancelled = [] { return stopping(); };
  if (stopping()) return;
  net::TransportError err;
  auto resp = client.value()->send(req, &err);
  if (!resp || resp->status < 200 || resp->status > 299 || stopping()) return;

  std::set<std::string> sent(taken.begin(), taken.end());
  std::unique_lock lock(spool_lock(), std::defer_lock);
  if (!lock.try_lock_for(std::chrono::seconds(5))) return;
  auto text = platform::read_file(path);
  if (!text) return;
  std::vector<std::string> kept;
  for (auto& l : nonempty_lines(*text))
    if (!sent.count(l)) kept.push_back(std::move(l));
  std::error_code ec;
  if (kept.empty()) {
    std::filesystem::remove(path, ec);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& l : kept) out << l << '\n';
}

}  // namespace

void flush_spool_once(bool telemetry_enabled, bool cn_compliance_lock) {
  if (!telemetry_enabled) return;
  register_exit_stop();
  auto& u = uploads();
  {
    std::lock_guard lock(u.mu);
    if (u.stopping) return;
    ++u.running;
  }
  try {
    flush_body(cn_compliance_lock);
  } catch (...) {
    // An upload never fails its caller; the batch is offered again next time.
  }
  std::lock_guard lock(u.mu);
  --u.running;
  u.idle.notify_all();
}

void trigger_flush_async(bool telemetry_enabled, bool cn_compliance_lock) {
  if (!telemetry_enabled || stopping()) return;
  try {
    std::thread([cn_compliance_lock] {
      pthread_setname_np(pthread_self(), "vt-diag-upload");
      flush_spool_once(true, cn_compliance_lock);
    }).detach();
  } catch (...) {
    // No thread: the maintenance thread's next attempt sends it.
  }
}

}  // namespace telemetry
