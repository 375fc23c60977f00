/*
 * Turns a Request into libcurl options, runs it on the calling thread and hands back either a
 * status with its data or a TransportError. `send` and `stream` differ in the Transfer they
 * prepare: one collects the body in a string, the other passes it to the caller's functions, and
 * both go through `perform`. The libcurl callbacks record in that Transfer why they stopped, and
 * `perform` reads it afterwards to choose the result. Handles are borrowed from a mutex-guarded
 * pool, configured anew for each request and given back while there is room.
 */
#include "net/http.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "net/curl_library.h"
#include "net/host_scope.h"

namespace net {
namespace {

// A reply to a service call larger than this is not a reply anyone meant to send.
constexpr std::size_t kMaxBufferedBody = 64u * 1024 * 1024;

// Read anew for each request, so a change in the environment takes effect without a new client.
std::string ca_file_override() {
  const char* v = std::getenv("VANTREL_TLS_CA_FILE");
  return v != nullptr ? std::string(v) : std::string();
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// State of one request, shared by `perform` and the callbacks, and alive only for that call.
// Either `buffer` or `on_data` is set. The flags are needed because libcurl's result code alone
// does not say which callback stopped the transfer, or why.
struct Transfer {
  const HeadFn* on_head = nullptr;
  const DataFn* on_data = nullptr;
  std::string* buffer = nullptr;
  long status = 0;
  std::string reason;
  std::optional<std::uint64_t> content_length;
  bool head_done = false;
  bool stopped_by_head = false;
  bool overflow = false;
  bool data_refused = false;
  const std::function<bool()>* cancelled = nullptr;
  bool was_cancelled = false;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled != nullptr && *t->cancelled && (*t->cancelled)()) {
    t->was_cancelled = true;
    // A non-zero answer makes libcurl abort the transfer.
    return 1;
  }
  return 0;
}

// libcurl passes one complete header line per call, not NUL-terminated. Any return value other
// than the length given ends the transfer with an error.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new head (after "100 Continue", a new one follows).
    t->status = 0;
    t->reason.clear();
    t->content_length.reset();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      // For "HTTP/1.1 404 Not Found", `rest` starts at "404": its first three characters give the
      // status, and the text from index 4 gives "Not Found".
      t->status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
      t->reason = rest.size() > 4 ? trim(rest.substr(4)) : std::string();
    }
    return len;
  }
  if (trim(line).empty()) {
    // The blank line ends a head. Interim 1xx heads end the same way and are passed over, and
    // `head_done` keeps a later blank line from reporting the head twice.
    if (t->status >= 200 && !t->head_done) {
      t->head_done = true;
      if (t->on_head != nullptr && !(*t->on_head)(t->status, t->reason, t->content_length)) {
        t->stopped_by_head = true;
        return 0;
      }
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos &&
      lower(std::string(line.substr(0, colon))) == "content-length") {
    std::string v = trim(line.substr(colon + 1));
    char* end = nullptr;
    unsigned long long n64 = std::strtoull(v.c_str(), &end, 10);
    // Kept only when the whole value is a number, so "12, 12" leaves the length unset. The value
    // is information for the caller; the body limit does not rely on it.
    if (!v.empty() && end != nullptr && *end == '\0') t->content_length = n64;
  }
  return len;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->on_data != nullptr) {
    if (!(*t->on_data)(data, len)) {
      t->data_refused = true;
      return 0;
    }
    return len;
  }
  // Tested before appending, so the buffer never grows past the limit. Streamed bodies returned
  // above and have no such bound.
  if (t->buffer->size() + len > kMaxBufferedBody) {
    t->overflow = true;
    return 0;
  }
  t->buffer->append(data, len);
  return len;
}

}  // namespace

// Idle handles, each holding its open connections. A handle leaves the list while a request uses
// it, so two threads never share one; `mu` guards only the list.
struct Client::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;
  ~Pool() {
    // A handle exists only once the library is open.
    for (CURL* h : idle) curl_api().easy_cleanup(h);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(new Pool) {}

// Defined here because deleting the pool needs the complete Pool type, which the header only
// declares.
Client::~Client() = default;

namespace {

// Sets the options common to all requests. They must be set each time, since resetting a pooled
// handle clears them. `errbuf` must stay valid for as long as the handle refers to it.
void apply_common(const CurlApi& c, CURL* h, const ClientOptions& o, const std::string& ca_file,
                  char* errbuf) {
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for time-outs, which would disturb other threads.
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str());
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  c.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A 3xx reply therefore comes back as an ordinary response.
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  c.easy_setopt(h, CURLOPT_MAXAGE_CONN, o.idle_keep_seconds);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host name.
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty proxy turns off the proxy variables of the environment too.
  if (o.bypass_proxy) c.easy_setopt(h, CURLOPT_PROXY, "");
  if (!ca_file.empty()) {
    c.easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    // Clears the default certificate directory, so that the named file replaces the system's roots
    // instead of adding to them.
    c.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
}

}  // namespace

// Runs one request and answers the status, or nothing with `error` filled in when it is not null.
// The lock is held only while a handle is taken or returned, so requests on one client can run in
// parallel.
static std::optional<long> perform(const ClientOptions& options, std::mutex& mu,
                                   std::vector<CURL*>& idle, const Request& request, Transfer& t,
                                   TransportError* error) {
  const CurlApi& c = curl_api();
  if (!c.ok()) {
    if (error) *error = {c.error, {}};
    return std::nullopt;
  }
  CURL* h = nullptr;
  {
    std::lock_guard lock(mu);
    if (!idle.empty()) {
      // The handle returned last is taken first, as its connections are the likeliest to be still
      // open.
      h = idle.back();
      idle.pop_back();
    }
  }
  if (h == nullptr) h = c.easy_init();
  else c.easy_reset(h);  // keeps the pooled connections
  if (h == nullptr) {
    if (error) *error = {"failed to initialise the HTTP client", {}};
    return std::nullopt;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  apply_common(c, h, options, ca_file_override(), errbuf);
  // A loopback or private-network host is never reached through a proxy of the environment,
  // whatever the client's options say: the request would leave the machine or the network.
  if (const std::string scope = classify_host_scope(request.url);
      scope == "loopback" || scope == "private")
    c.easy_setopt(h, CURLOPT_PROXY, "");
  c.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The list copies each string, so the temporaries built below may go at once.
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers)
    headers = c.slist_append(headers, (k + ": " + v).c_str());
  if (request.json_body) headers = c.slist_append(headers, "Content-Type: application/json");
  if (!request.bearer.empty()) {
    const std::string auth = "Authorization: Bearer " + request.bearer;
    headers = c.slist_append(headers, auth.c_str());
  }
  // A name without a value removes the header libcurl would add for larger bodies, and with it the
  // wait for "100 Continue".
  headers = c.slist_append(headers, "Expect:");
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (request.method == "GET") {
    c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    c.easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    // Replaces only the verb; whether a body is sent depends on the options set below.
    c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // libcurl keeps this pointer without copying, so the body must stay unchanged until the
    // transfer ends. The explicit size lets it contain NUL bytes.
    c.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // The body is large for downloads; a bigger receive buffer saves calls.
  c.easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (options.low_speed_bytes > 0 && options.low_speed_seconds > 0) {
    c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  }
  if (request.cancelled) {
    t.cancelled = &request.cancelled;
    c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    c.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this, `on_progress` would never run.
    c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = c.easy_perform(h);
  // The token must not stay in a pooled handle's options.
  c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // libcurl holds only a pointer to the list, so it had to be detached before being freed here.
  c.slist_free_all(headers);
  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // `errbuf` is a local array, so the handle must forget it before another request can pick it up.
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  {
    std::lock_guard lock(mu);
    // Up to eight idle handles are kept. When more requests than that overlap, the surplus handles
    // are closed below along with their connections.
    if (idle.size() < 8) {
      idle.push_back(h);
      h = nullptr;
    }
  }
  if (h != nullptr) c.easy_cleanup(h);

  if (rc == CURLE_OK) return status != 0 ? status : t.status;
  // Refusing the head makes libcurl report a failure, but here it counts as an answer. This test
  // must therefore come before the error is built.
  if (t.stopped_by_head) return t.status;
  if (error) {
    TransportError e;
    // Covers the connect and whole-request time-outs as well as the low-speed limit.
    e.stalled = rc == CURLE_OPERATION_TIMEDOUT;
    e.cancelled = t.was_cancelled;
    // The recorded reasons come first, because libcurl's own text would describe them only as an
    // aborted transfer or a failed write.
    if (t.was_cancelled) {
      e.text = "transfer cancelled";
    } else if (t.overflow) {
      e.text = "response body too large";
    } else if (t.data_refused) {
      e.text = "transfer stopped by the receiver";
    } else {
      e.text = std::string("error sending request for url (") + display_url(request.url) + ")";
      e.causes.push_back(c.easy_strerror(rc));
      if (errbuf[0] != '\0') e.causes.push_back(errbuf);
    }
    *error = std::move(e);
  }
  return std::nullopt;
}

std::optional<Response> Client::send(const Request& request, TransportError* error) const {
  std::string body;
  Transfer t;
  // `body` is filled in place while the transfer runs and may be moved only after `perform` has
  // returned.
  t.buffer = &body;
  auto status = perform(options_, pool_->mu, pool_->idle, request, t, error);
  if (!status) return std::nullopt;
  Response r;
  r.status = *status;
  r.reason = t.reason;
  r.body = std::move(body);
  r.content_length = t.content_length;
  return r;
}

// Both functions must hold a callable, since the callbacks test only the pointers to them. When
// `on_head` refuses, the status still comes back and `on_data` is never called, so the caller has
// to remember its own refusal.
std::optional<long> Client::stream(const Request& request, const HeadFn& on_head,
                                   const DataFn& on_data, TransportError* error) const {
  Transfer t;
  t.on_head = &on_head;
  t.on_data = &on_data;
  return perform(options_, pool_->mu, pool_->idle, request, t, error);
}

common::Result<std::shared_ptr<Client>> build_client(ClientOptions options) {
  const CurlApi& c = curl_api();
  if (!c.ok()) return common::Error{c.error};
  const std::string ca = ca_file_override();
  if (!ca.empty()) {
    // Only tests that the file opens; its contents are first parsed when a TLS connection is made.
    std::ifstream in(ca);
    if (!in) return common::Error{"cannot read the CA file named by VANTREL_TLS_CA_FILE: " + ca};
  }
  curl_version_info_data* info = c.version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0)
    return common::Error{"the HTTP library has no TLS support"};
  return std::make_shared<Client>(std::move(options));
}

// Text "a" with causes "b", "", "b" and "a" gives "a | b": empty causes and those equal to an
// earlier part are skipped.
std::string format_transport_error(const TransportError& error) {
  std::vector<std::string> parts{error.text};
  for (const auto& c : error.causes) {
    if (c.empty()) continue;
    bool seen = false;
    for (const auto& p : parts) seen = seen || p == c;
    if (!seen) parts.push_back(c);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " | ";
    out += parts[i];
  }
  return out;
}

std::string display_url(std::string_view url) {
  std::string text(url);
  const CurlApi& c = curl_api();
  CURLU* h = c.ok() ? c.url() : nullptr;
  std::string out;
  if (h != nullptr &&
      c.url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    c.url_set(h, CURLUPART_USER, nullptr, 0);
    c.url_set(h, CURLUPART_PASSWORD, nullptr, 0);
    c.url_set(h, CURLUPART_OPTIONS, nullptr, 0);
    c.url_set(h, CURLUPART_QUERY, nullptr, 0);
    c.url_set(h, CURLUPART_FRAGMENT, nullptr, 0);
    char* full = nullptr;
    if (c.url_get(h, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) out = full;
    // The string belongs to libcurl and must be released with its own function, after the copy
    // into `out`.
    c.free(full);
  } else {
    // Not a URL the library reads: cut what could carry a secret.
    out = display_text(text);
  }
  if (h != nullptr) c.url_cleanup(h);
  return out;
}

std::string display_text(std::string_view url) {
  std::string out(url.substr(0, url.find_first_of("?#")));
  auto scheme = out.find("://");
  auto at = out.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  auto slash = out.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (at != std::string::npos && (slash == std::string::npos || at < slash))
    out.erase(scheme == std::string::npos ? 0 : scheme + 3,
              at + 1 - (scheme == std::string::npos ? 0 : scheme + 3));
  return out;
}

std::string status_text(long status, std::string_view reason) {
  std::string r = trim(reason);
  // The server's own phrase wins; the table only fills a gap. An unlisted code such as 599 without
  // a phrase gives just "599".
  if (r.empty()) {
    switch (status) {
      case 200: r = "OK"; break;
      case 400: r = "Bad Request"; break;
      case 401: r = "Unauthorized"; break;
      case 403: r = "Forbidden"; break;
      case 404: r = "Not Found"; break;
      case 429: r = "Too Many Requests"; break;
      case 500: r = "Internal Server Error"; break;
      case 502: r = "Bad Gateway"; break;
      case 503: r = "Service Unavailable"; break;
      case 504: r = "Gateway Timeout"; break;
      default: break;
    }
  }
  return r.empty() ? std::to_string(status) : std::to_string(status) + " " + r;
}

}  // namespace net
