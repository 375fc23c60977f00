// A small HTTP client over libcurl for the core's outgoing requests: the maker's service, the
// update mirrors and, later, model endpoints.
//
// Only http and https are spoken and redirects are never followed. TLS is checked against the
// system's roots, or against the PEM file named by VANTREL_TLS_CA_FILE when it is set. The
// proxy variables of the environment apply unless a client bypasses them. Bearer tokens travel
// only in the Authorization header; no header, body or query string reaches an error text,
// and URLs are shown without user information or query (`display_url`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace net {

struct ClientOptions {
  std::string user_agent;
  long connect_timeout_ms = 6000;
  long timeout_ms = 20000;  // the whole request; 0 = none
  bool bypass_proxy = false;
  long idle_keep_seconds = 25;  // how long an unused pooled connection is kept
  // A transfer slower than `low_speed_bytes` per second for `low_speed_seconds` in a row is
  // ended as stalled (0 = no such limit).
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;     // sent as is
  std::string bearer;                  // "Authorization: Bearer <token>" when not empty
  bool json_body = false;              // adds "Content-Type: application/json"
  // Asked about once a second, also while no data arrives; true ends the transfer.
  std::function<bool()> cancelled;
};

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase, possibly empty
  std::string body;
  std::optional<std::uint64_t> content_length;
};

// A request that got no response: the library's text and the underlying causes, outermost
// first (for example the TLS or resolver detail).
struct TransportError {
  std::string text;
  std::vector<std::string> causes;
  bool stalled = false;    // ended by the low-speed limit or a time-out
  bool cancelled = false;  // ended by `Request::cancelled`
};

// The error text with each distinct, non-empty cause after it, joined by " | ".
std::string format_transport_error(const TransportError& error);

// "scheme://host[:port]/path" of a URL: no user information, query or fragment.
std::string display_url(std::string_view url);
// The address as it was written, without user information, query or fragment: for addresses the
// user is told are wrong, where the library's normal form would hide the fault.
std::string display_text(std::string_view url);

// "200 OK", "503 Service Unavailable": the code and the reason phrase (a standard one when the
// server sent none).
std::string status_text(long status, std::string_view reason);

// Called once with the response head; answering false stops the transfer (not an error).
using HeadFn = std::function<bool(long status, const std::string& reason,
                                  std::optional<std::uint64_t> content_length)>;
// Called with each piece of the body; answering false stops the transfer with an error.
using DataFn = std::function<bool(const char* data, std::size_t size)>;

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Sends the request and reads the whole body. Any HTTP status is a response.
  std::optional<Response> send(const Request& request, TransportError* error) const;

  // Streams the body through `on_data` after `on_head` accepted the head. Answers the status,
  // or the transport error (also when a callback stopped the body).
  std::optional<long> stream(const Request& request, const HeadFn& on_head, const DataFn& on_data,
                             TransportError* error) const;

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// A client whose options could not be applied reports it here (e.g. an unreadable CA file).
common::Result<std::shared_ptr<Client>> build_client(ClientOptions options);

}  // namespace net
