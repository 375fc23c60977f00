// A one-answer-per-connection HTTP peer on 127.0.0.1 for probe tests: it records each request
// and answers with fixed bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mcp_test {

// Listens on a loopback port of the kernel's choosing and serves connections one at a time from
// its own thread: it reads a request, records it, sends the fixed answer and closes. The test
// thread shares requests_ with that thread under mu_, and reads the port, which is set before the
// thread starts. Destruction raises stop_ and waits for the loop to end before closing the
// listening socket.
class FakeHttp {
 public:
  explicit FakeHttp(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, when the socket listens and the members loop() uses are set.
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeHttp() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

 private:
  static bool complete(const std::string& req) {
    const auto head_end = req.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::string head = req.substr(0, head_end);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto at = head.find("\r\ncontent-length:");
    // 17 is the length of the searched text, line break included; strtoul skips the space before
    // the number.
    const std::size_t body =
        at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
    return req.size() - head_end - 4 >= body;
  }
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Wakes after 50 ms without a client, so that stop_ is looked at again.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // The whole request: its headers and the body its Content-Length announces, or what
      // came within the deadline.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!complete(req)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd q{c, POLLIN, 0};
        // Waits for what is left of the ten seconds, so slow pieces cannot extend the deadline.
        if (left.count() <= 0 || ::poll(&q, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        req.append(buf, static_cast<std::size_t>(r));
      }
      {
        // Recorded before the answer goes out, so a client that has its answer finds its request
        // in requests().
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(req);
      }
      ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace mcp_test
