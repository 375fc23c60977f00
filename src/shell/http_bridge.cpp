#include "shell/http_bridge.h"

#include "common/json_parse.h"
#include "common/text.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shell/routing.h"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

// Calls and asset requests that may run at once. Event streams and connections that have not
// sent a whole request yet hold none of these.
constexpr std::size_t kCommandWorkers = 64;
// Open event streams at once; one more is answered 503.
constexpr std::size_t kMaxEventStreams = 256;
// Connections waiting for their next request at once. A new one beyond them takes the place of
// the one that has waited longest without sending a byte (or of a refused one being drained),
// so that silent connections never keep a caller's request out.
constexpr std::size_t kMaxWaitingConnections = 1024;
// How long, and for how many bytes, the rest of a refused request is read and dropped after its
// answer went out: closing a socket with unread bytes resets it, and the reset can take the
// answer away before the client has read it.
constexpr auto kRefusalLinger = std::chrono::seconds(3);
constexpr std::size_t kRefusalLingerBytes = 64u << 20;
// How long a connection may stay silent between two requests.
constexpr auto kIdleTimeout = std::chrono::seconds(5);
// Requests on one connection before it is closed.
constexpr std::size_t kMaxRequestsPerConnection = 100;
// A request head larger than this is refused.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// What is read and dropped of a refused request before its answer, so that closing the
// connection does not reset it before the client has read the answer.
constexpr std::size_t kRefusalDrainBytes = 1 << 20;
// One read or write that makes no progress for this long ends the connection.
constexpr int kIoTimeoutMs = 5000;
// How long a worker looks for the next request on its connection before handing it back.
constexpr int kLingerMs = 2;

std::string answer_json(bool ok, const std::string& text, const common::ErrorKind& kind = {}) {
  return answer_body(ok, text, kind);
}

// Loopback needs no compression, and compressing a large answer per request costs far more
// than sending it: the body goes out as it is, through a provider (which the server never
// compresses).
void send_bytes(httplib::Response& res, std::shared_ptr<const std::string> body,
                const std::string& content_type) {
  res.set_content_provider(body->size(), content_type,
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset,
                                               std::min(length, body->size() - offset));
                           });
}

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  send_bytes(res, std::make_shared<const std::string>(body), "application/json");
}

// The path part of the raw request target, still percent-encoded.
std::string raw_path(const httplib::Request& req) {
  const std::string& target = req.target.empty() ? req.path : req.target;
  return target.substr(0, target.find_first_of("?#"));
}

struct PendingAnswer {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string text;
  common::ErrorKind kind;
};

// Whether an entity-tag list of If-None-Match names `etag` (or is "*").
bool etag_matches(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
  }
  return false;
}

}  // namespace

// Named, not file-local: the gate (a member class of the bridge) holds connections.
namespace bridge_io {

// One client connection between requests: the socket and what has been read of the next
// request(s) but not yet handed to the server.
struct Connection {
  int fd = -1;
  std::string pending;
  std::size_t consumed = 0;  // of `pending`, by the request being served
  std::size_t served = 0;
  Clock::time_point deadline;
  bool heard = false;     // a byte of the current request has arrived
  bool extended = false;  // the deadline has been lengthened for the current request's body
  bool draining = false;  // refused and answered: what the client still sends is dropped
  std::size_t drained = 0;
  Clock::time_point arrived;  // when it came to wait for its request
  ~Connection() {
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
};

}  // namespace bridge_io

namespace {

using bridge_io::Connection;

// The server's view of a connection: first what the gate has read, then the socket, each read
// and write bounded in time.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& c) : c_(c) {}

  // Leaves only what the next request has sent so far.
  ~ConnectionStream() {
    c_.pending.erase(0, c_.consumed);
    c_.consumed = 0;
  }

  bool is_readable() const override { return unread() > 0 || wait_for(POLLIN); }
  bool is_writable() const override { return wait_for(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (unread() == 0) {
      // The server reads a request head one byte at a time: read ahead into the buffer.
      if (!wait_for(POLLIN)) return -1;
      char chunk[16 * 1024];
      ssize_t n;
      do {
        n = ::recv(c_.fd, chunk, sizeof chunk, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      c_.pending.assign(chunk, static_cast<std::size_t>(n));
      c_.consumed = 0;
    }
    const std::size_t n = std::min(size, unread());
    std::memcpy(ptr, c_.pending.data() + c_.consumed, n);
    c_.consumed += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait_for(POLLOUT)) return -1;
    ssize_t n;
    do {
      n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  std::size_t unread() const { return c_.pending.size() - c_.consumed; }

  bool wait_for(short events) const {
    pollfd p{c_.fd, events, 0};
    int r;
    do {
      r = ::poll(&p, 1, kIoTimeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (events | POLLHUP)) != 0;
  }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (get(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  Connection& c_;
};

// A whole response that refuses a request and ends its connection.
std::string refusal_response(int status, std::string_view reason, std::string_view text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff"
         "\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + std::string(text);
}

// Answers a refused request and ends its connection: what the client has already sent is read
// and dropped first (up to a bound), so that the close does not reset the answer away.
void refuse(Connection& c, const std::string& response) {
  char chunk[16 * 1024];
  std::size_t dropped = 0;
  while (dropped < kRefusalDrainBytes) {
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
  (void)!::send(c.fd, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(c.fd, SHUT_WR);
}

// A page's calls often follow each other at once on a kept-alive connection: the next request is
// taken by the same worker when it is there whole within a moment, saving two hand-overs. Only
// a whole request (or a refused one) is ever taken here, so a worker never waits on a slow
// client. `judge` is the bridge's verdict on a buffer.
template <class Judge>
auto next_request(Connection& c, const Judge& judge) {
  auto v = judge(c.pending);
  if (v.ready) return v;
  pollfd p{c.fd, POLLIN, 0};
  if (::poll(&p, 1, kLingerMs) <= 0) return v;
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      c.pending.append(chunk, static_cast<std::size_t>(got));
      v = judge(c.pending);
      if (v.ready) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // nothing more now, or closed: the gate sees the end
  }
  return v;
}

// The value of query parameter `key` in a request target, as sent.
std::string_view query_value(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=')
      return item.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

// What a request's head asks for, and whether it is served.
struct HttpBridge::Verdict {
  bool head_complete = false;
  // The whole request is in, or it is refused: either way nothing more is waited for.
  bool ready = false;
  bool event_stream = false;
  std::size_t body = 0;  // declared body bytes
  std::string refusal;   // a whole response, when the request is refused
};

HttpBridge::Verdict HttpBridge::judge(const std::string& buf) const {
  Verdict out;
  const auto end = buf.find("\r\n\r\n");
  if (end == std::string::npos || end + 4 > kMaxHeadBytes) {
    if (buf.size() >= kMaxHeadBytes) {
      out.ready = true;
      out.refusal =
          refusal_response(431, "Request Header Fields Too Large", "request head too large");
    }
    return out;
  }
  out.head_complete = true;
  out.ready = true;
  const std::string_view head(buf.data(), end + 2);
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    out.refusal = refusal_response(400, "Bad Request", "malformed request");
    return out;
  }
  const std::string_view method = request_line.substr(0, sp1);
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view path = target.substr(0, target.find_first_of("?#"));

  std::string_view host, origin, token;
  bool has_host = false, has_origin = false, has_length = false, chunked = false;
  bool malformed = false;
  for (std::size_t pos = line_end + 2; pos < head.size();) {
    const auto eol = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, eol - pos);
    pos = eol + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (common::ascii_iequals(name, "Host")) {
      malformed |= has_host;  // two Host names
      has_host = true;
      host = value;
    } else if (common::ascii_iequals(name, "Origin")) {
      has_origin = true;
      origin = value;
    } else if (common::ascii_iequals(name, "X-Vantrel-Token")) {
      token = value;
    } else if (common::ascii_iequals(name, "Content-Length")) {
      std::size_t n = 0;
      bool digits = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9' || n > (std::size_t{1} << 48)) {
          digits = false;
          break;
        }
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      if (!digits || (has_length && n != out.body)) malformed = true;
      has_length = true;
      out.body = n;
    } else if (common::ascii_iequals(name, "Transfer-Encoding")) {
      chunked = true;
    }
  }
  if (malformed) {
    out.refusal = refusal_response(400, "Bad Request", "malformed request");
    return out;
  }
  // DNS rebinding: a page of another site that resolves its name to 127.0.0.1 still sends its
  // own Host name, so only the two loopback spellings of our address are served. A page of
  // another origin (a cross-site form or no-cors fetch) names itself in Origin: refused even
  // with the token.
  const std::string port = std::to_string(port_);
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    out.refusal = refusal_response(403, "Forbidden", "forbidden");
    return out;
  }
  if (has_origin && origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
    out.refusal = refusal_response(403, "Forbidden", "forbidden");
    return out;
  }
  static constexpr std::string_view kInvoke = "/invoke/";
  if (method == "POST" && path.substr(0, kInvoke.size()) == kInvoke) {
    if (!token_ok(token)) {
      out.refusal = refusal_response(403, "Forbidden", "forbidden");
      return out;
    }
    if (chunked) {
      out.refusal = refusal_response(411, "Length Required", "a call is sent with its length");
      return out;
    }
    const std::string name = percent_decode(std::string(path.substr(kInvoke.size())));
    const std::size_t limit = body_limit_ ? body_limit_(name) : kDefaultBodyLimit;
    if (out.body > limit) {
      out.refusal = refusal_response(
          413, "Payload Too Large",
          "request body too large for " + name + " (at most " + std::to_string(limit) + " bytes)");
      return out;
    }
    out.ready = buf.size() - (end + 4) >= out.body;
    return out;
  }
  if (chunked || out.body > 0) {
    out.refusal = refusal_response(413, "Payload Too Large", "no body is read here");
    return out;
  }
  if (path == "/events") {
    if (method != "GET" || !token_ok(query_value(target, "token"))) {
      out.refusal = refusal_response(403, "Forbidden", "forbidden");
      return out;
    }
    out.event_stream = true;
  }
  return out;
}

// Holds every connection that has not sent a whole request yet, on one thread and without a
// worker: new ones, and kept-alive ones between two requests. A connection whose request is
// complete goes to a command worker, or to a thread of its own for an event stream; one that
// stays silent or trickles past its deadline is closed, and a refused one is answered here.
class HttpBridge::Gate {
 public:
  using Ready = std::function<void(std::shared_ptr<Connection>, bool event_stream)>;
  using Judge = std::function<Verdict(const std::string&)>;

  Gate(Ready ready, Judge judge) : ready_(std::move(ready)), judge_(std::move(judge)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { run(); });
  }

  ~Gate() {
    stop();
    if (thread_.joinable()) thread_.join();
    ::close(epoll_);
    ::close(wake_);
  }

  void set_deadline(std::chrono::milliseconds d) { request_deadline_ = d; }

  // A new connection: it has `request_deadline_` to send its first whole request.
  void admit(int fd) {
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c->deadline = Clock::now() + request_deadline_;
    hand_in(std::move(c));
  }

  // A refused connection whose answer went out: the rest of its request is dropped until the
  // client closes or kRefusalLinger has passed, then it is closed.
  void linger(std::shared_ptr<Connection> c) {
    c->draining = true;
    c->deadline = Clock::now() + kRefusalLinger;
    hand_in(std::move(c));
  }

  // A kept-alive connection after a request: it may stay silent for kIdleTimeout.
  void park(std::shared_ptr<Connection> c) {
    c->heard = !c->pending.empty();
    c->extended = false;
    c->deadline = Clock::now() + (c->heard ? request_deadline_ : kIdleTimeout);
    hand_in(std::move(c));
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake();
  }

  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  void hand_in(std::shared_ptr<Connection> c) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;  // closed with the last reference
      incoming_.push_back(std::move(c));
    }
    wake();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void run() {
    std::map<int, std::shared_ptr<Connection>> conns;
    epoll_event events[64];
    for (;;) {
      std::deque<std::shared_ptr<Connection>> fresh;
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
        fresh.swap(incoming_);
      }
      for (auto& c : fresh) {
        if (conns.size() >= kMaxWaitingConnections) make_room(conns);
        c->arrived = Clock::now();
        // Bytes already read may make the next request whole at once.
        if (Verdict v = c->draining ? Verdict{} : judge_(c->pending); v.ready) {
          dispatch(std::move(c), v);
          continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = c->fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev) == 0) conns.emplace(c->fd, std::move(c));
      }
      auto now = Clock::now();
      auto next = now + std::chrono::seconds(1);
      for (auto it = conns.begin(); it != conns.end();) {
        if (it->second->deadline <= now) {
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
          it = conns.erase(it);  // closed: silent or too slow
        } else {
          next = std::min(next, it->second->deadline);
          ++it;
        }
      }
      {
        std::lock_guard lock(mu_);
        waiting_ = conns.size();
      }
      const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
      const int n = ::epoll_wait(epoll_, events, 64, static_cast<int>(wait_ms.count()) + 1);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
          std::uint64_t drained;
          (void)!::read(wake_, &drained, sizeof drained);
          continue;
        }
        auto it = conns.find(fd);
        if (it == conns.end()) continue;
        Connection& c = *it->second;
        if (c.draining) {
          if (!drain(c)) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
            conns.erase(it);
          }
          continue;
        }
        bool closed = false;
        Verdict v;
        char chunk[16 * 1024];
        // Reads only up to the end of the request (or its refusal): a body is never held
        // beyond its limit.
        for (;;) {
          const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (got > 0) {
            if (!c.heard) {
              c.heard = true;
              c.deadline = Clock::now() + request_deadline_;
            }
            c.pending.append(chunk, static_cast<std::size_t>(got));
            v = judge_(c.pending);
            if (v.ready) break;
            continue;
          }
          if (got < 0 && errno == EINTR) continue;
          closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          break;
        }
        if (closed && !v.ready) {
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          conns.erase(it);
          continue;
        }
        if (v.head_complete && !c.extended) {
          // A whole-request deadline: a second more per MiB of announced body.
          c.extended = true;
          c.deadline += std::chrono::seconds(v.body >> 20);
        }
        if (v.ready) {
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          auto ready = std::move(it->second);
          conns.erase(it);
          dispatch(std::move(ready), v);
        }
      }
    }
    // Stopping: every connection still waiting is closed with the map.
  }

  // A refused request is answered here; its connection lingers until the client has the answer.
  void dispatch(std::shared_ptr<Connection> c, const Verdict& v) {
    if (!v.refusal.empty()) {
      refuse(*c, v.refusal);
      return linger(std::move(c));
    }
    ready_(std::move(c), v.event_stream);
  }

  // Reads and drops what a refused connection sends; false once it is to be closed.
  static bool drain(Connection& c) {
    char chunk[16 * 1024];
    for (;;) {
      const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        c.drained += static_cast<std::size_t>(got);
        if (c.drained > kRefusalLingerBytes) return false;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  // At the bound: a refused connection being drained goes first, else the one that has waited
  // longest without a byte of its request, else the one that has waited longest.
  void make_room(std::map<int, std::shared_ptr<Connection>>& conns) {
    auto pick = conns.end();
    auto rank = [](const Connection& c) { return c.draining ? 0 : (!c.heard ? 1 : 2); };
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      if (pick == conns.end() || rank(*it->second) < rank(*pick->second) ||
          (rank(*it->second) == rank(*pick->second) && it->second->arrived < pick->second->arrived)) {
        pick = it;
      }
    }
    if (pick == conns.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pick->first, nullptr);
    conns.erase(pick);
  }

  Ready ready_;
  Judge judge_;
  int epoll_ = -1;
  int wake_ = -1;
  std::chrono::milliseconds request_deadline_{3000};
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<Connection>> incoming_;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// The HTTP server: its routing and request parsing, fed by the gate instead of its own
// per-connection loop.
class HttpBridge::Server final : public httplib::Server {
 public:
  explicit Server(std::function<void(int)> admit) : admit_(std::move(admit)) {}

  // One request of `c`; false when the connection must close after it.
  bool serve_one(Connection& c, bool last) {
    ConnectionStream stream(c);
    bool closed = false;
    const bool ok = process_request(stream, last, closed, nullptr);
    ++c.served;
    return ok && !closed && !last;
  }

  // The library listens with a backlog of 5: a browser opening its six connections at once on
  // a busy machine would see some refused for a second (the client's SYN is retried after 1 s).
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  // Called for every accepted connection on the accepting thread.
  bool process_and_close_socket(socket_t sock) override {
    admit_(sock);
    return true;
  }

  std::function<void(int)> admit_;
};

namespace {

// Runs each accepted connection's task at once on the accepting thread: it only hands the
// connection to the gate.
class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

std::string make_session_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

HttpBridge::HttpBridge(Caller caller, EventHub& hub, const AssetTable& assets,
                       std::string page_policy)
    : caller_(std::move(caller)),
      hub_(hub),
      assets_(assets),
      page_policy_(std::move(page_policy)),
      token_(make_session_token()) {
  workers_ = std::make_unique<httplib::ThreadPool>(kCommandWorkers);
  // A connection whose request is whole: a call or an asset goes to a command worker (and back
  // to the gate afterwards), an event stream to a thread of its own.
  gate_ = std::make_unique<Gate>(
      [this](std::shared_ptr<Connection> c, bool event_stream) {
        if (!event_stream) {
          workers_->enqueue([this, c = std::move(c)]() mutable {
            for (;;) {
              const bool last = stopping_ || c->served + 1 >= kMaxRequestsPerConnection;
              if (!server_->serve_one(*c, last) || stopping_) return;
              const Verdict next =
                  next_request(*c, [this](const std::string& b) { return judge(b); });
              if (!next.ready) break;
              if (!next.refusal.empty()) {
                refuse(*c, next.refusal);
                return gate_->linger(std::move(c));
              }
              if (next.event_stream) break;  // the gate gives it a thread of its own
            }
            gate_->park(std::move(c));
          });
          return;
        }
        {
          std::lock_guard lock(streams_mu_);
          if (streams_ >= kMaxEventStreams || stopping_) {
            static constexpr char kBusy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n";
            (void)!::send(c->fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
            return;
          }
          ++streams_;
        }
        try {
          std::thread([this, c = std::move(c)] {
            try {
              server_->serve_one(*c, true);
            } catch (...) {
            }
            std::lock_guard lock(streams_mu_);
            --streams_;
            streams_cv_.notify_all();
          }).detach();
        } catch (...) {
          std::lock_guard lock(streams_mu_);
          --streams_;
        }
      },
      [this](const std::string& buf) { return judge(buf); });
  server_ = std::make_unique<Server>([this](int fd) { gate_->admit(fd); });
  server_->new_task_queue = [] { return new InlineQueue; };
  server_->set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(kIdleTimeout).count());
  server_->set_keep_alive_max_count(kMaxRequestsPerConnection);
  install_routes();
}

HttpBridge::~HttpBridge() {
  stop();
  // Streams end soon after the hub is closed (at their next wait or write).
  std::unique_lock lock(streams_mu_);
  streams_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return streams_ == 0; });
}

void HttpBridge::set_request_deadline(std::chrono::milliseconds deadline) {
  gate_->set_deadline(deadline);
}

std::size_t HttpBridge::waiting_connections() const { return gate_->waiting(); }

common::Status HttpBridge::bind(int port) {
  if (token_.empty()) return common::Error{"cannot create the session token"};
  if (port < 0 || port > 65535) return common::Error{"invalid port " + std::to_string(port)};
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return common::Error{"cannot bind 127.0.0.1"};
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      return common::Error{"cannot bind 127.0.0.1:" + std::to_string(port)};
    }
    port_ = port;
  }
  server_->widen_backlog();
  return common::ok_status();
}

void HttpBridge::listen() {
  if (!stopping_) server_->listen_after_bind();
}

void HttpBridge::stop() {
  std::lock_guard lock(stop_mu_);
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  hub_.close();
  server_->stop();
  gate_->stop();
  workers_->shutdown();  // finishes the requests already handed to it
}

bool HttpBridge::token_ok(std::string_view given) const {
  return !token_.empty() && given.size() == token_.size() &&
         CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
}

void HttpBridge::install_routes() {
  // Host, Origin, token and body size were judged from the head before the request got here
  // (HttpBridge::judge); the routes only serve.
  server_->Post(R"(/invoke/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = percent_decode(raw_path(req).substr(std::string("/invoke/").size()));
    common::Json args;
    if (!req.body.empty()) {
      // A body that cannot be read is the command's arguments refused, as any other refusal
      // of them: with their kind and what was wrong.
      const auto unreadable = [&](std::string text, std::string detail) {
        const common::Error e = common::kinded_error(
            RoutingErrorKind::kInvalidArgs, std::move(text),
            {{"command", name}, {"arg", ""}, {"detail", std::move(detail)}});
        return send_json(res, 400, answer_json(false, e.text, e.kind));
      };
      if (auto fault = common::json_nesting_fault(req.body)) {
        return unreadable("请求无法读取: " + *fault, *fault);
      }
      args = common::try_parse_json(req.body);
      if (args.is_discarded()) {
        return unreadable("invalid JSON in the request body", "invalid JSON");
      }
    }

    auto pending = std::make_shared<PendingAnswer>();
    caller_(name, std::move(args),
            Reply([pending](bool ok, std::string text, common::ErrorKind kind) {
              {
                std::lock_guard lock(pending->mu);
                pending->done = true;
                pending->ok = ok;
                pending->text = std::move(text);
                pending->kind = std::move(kind);
              }
              pending->cv.notify_all();
            }));
    std::unique_lock lock(pending->mu);
    // Long commands may take minutes; only shutting down ends the wait early.
    while (!pending->cv.wait_for(lock, std::chrono::milliseconds(200),
                                 [&] { return pending->done; })) {
      if (stopping_) {
        return send_json(res, 503, answer_json(false, "the application is shutting down"));
      }
    }
    send_json(res, 200, answer_json(pending->ok, pending->text, pending->kind));
  });

  server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto sub = hub_.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    auto opened = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, opened](size_t, httplib::DataSink& sink) {
          if (!*opened) {
            *opened = true;
            static constexpr char kHello[] = ": connected\n\n";
            return sink.write(kHello, sizeof kHello - 1);
          }
          std::vector<PushedEvent> events;
          if (stopping_ || !hub_.wait(sub, events, keep_alive_)) {
            sink.done();
            return true;
          }
          if (events.empty()) {
            static constexpr char kPing[] = ": keep-alive\n\n";
            return sink.write(kPing, sizeof kPing - 1);
          }
          for (const PushedEvent& e : events) {
            const std::string frame = "event: " + e.name + "\ndata: " + e.data + "\n\n";
            if (!sink.write(frame.data(), frame.size())) return false;
          }
          return true;
        },
        [this, sub](bool) { hub_.unsubscribe(sub); });
  });

  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto served = serve_asset(assets_, raw_path(req), page_policy_);
    if (!served) {
      res.status = 404;
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(served.error(), "text/plain; charset=utf-8");
      return;
    }
    for (const auto& [k, v] : served->headers) res.set_header(k, v);
    if (!served->etag.empty() &&
        etag_matches(req.get_header_value("If-None-Match"), served->etag)) {
      res.status = 304;
      return;
    }
    std::string_view body = served->body;
    switch (choose_encoding(req.get_header_value("Accept-Encoding"), !served->brotli.empty(),
                            !served->gzip.empty())) {
      case Encoding::kBrotli:
        body = served->brotli;
        res.set_header("Content-Encoding", "br");
        break;
      case Encoding::kGzip:
        body = served->gzip;
        res.set_header("Content-Encoding", "gzip");
        break;
      case Encoding::kIdentity:
        break;
    }
    // The bytes live as long as the asset table: sent from where they are.
    res.set_content_provider(
        body.size(), served->content_type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body.data() + offset, std::min(length, body.size() - offset));
        });
  });
}

}  // namespace shell
