// Stands where a test's `python3` is looked up and hands the call to tests/support/warm_python.py
// (the socket named by VT_WARM_PYTHON_SOCKET) with its arguments, working folder, environment and
// standard streams, then ends as the command ended: the same exit status, or the same signal.
// Without a server, or when the server answers "fallback", it becomes the real interpreter
// (VT_WARM_PYTHON_REAL) with the same arguments.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

[[noreturn]] void become_real(char** argv) {
  const char* real = std::getenv("VT_WARM_PYTHON_REAL");
  if (real == nullptr || *real == '\0') real = "/usr/bin/python3";
  argv[0] = const_cast<char*>(real);
  execv(real, argv);
  std::perror(real);
  _exit(127);
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv("VT_WARM_PYTHON_SOCKET");
  if (path == nullptr || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) become_real(argv);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    become_real(argv);

  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) become_real(argv);
  std::string body(cwd);
  body.push_back('\0');
  body += std::to_string(argc - 1);
  for (int i = 1; i < argc; ++i) {
    body.push_back('\0');
    body += argv[i];
  }
  for (char** e = environ; *e != nullptr; ++e) {
    body.push_back('\0');
    body += *e;
  }
  char head[9];
  std::snprintf(head, sizeof head, "%08zx", body.size());

  // The length goes with the three descriptors; the text follows.
  iovec iov{head, 8};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(3 * sizeof(int));
  const int streams[3] = {0, 1, 2};
  std::memcpy(CMSG_DATA(c), streams, sizeof streams);
  ssize_t sent;
  do sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent != 8 || !send_all(fd, body.data(), body.size())) become_real(argv);

  std::string answer;
  char buf[64];
  for (;;) {
    const ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    answer.append(buf, static_cast<std::size_t>(r));
  }
  if (answer == "fallback") {
    close(fd);
    become_real(argv);
  }
  if (answer.rfind("exit ", 0) == 0) return std::atoi(answer.c_str() + 5);
  if (answer.rfind("signal ", 0) == 0) {
    const int sig = std::atoi(answer.c_str() + 7);
    std::signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  std::fputs("warm_python_shim: the server gave no answer\n", stderr);
  return 1;
}
