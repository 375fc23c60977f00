// A private PulseAudio server for one test program: `pulseaudio -n` with a null sink
// ("vt_null") on a socket in a temp folder; its monitor is the microphone of the tests.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "proc_util/process.h"
#include "../support/temp_dir.h"

namespace testing_support {

class PulseServer {
 public:
  PulseServer() {
    const auto rt = dir_.path() / "rt";
    std::filesystem::create_directories(rt);
    ::chmod(rt.c_str(), 0700);
    socket_ = (dir_.path() / "pa.sock").string();
    proc_util::Command c;
    c.program = "pulseaudio";
    for (const char* a : {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
                          "--log-target=stderr", "--log-level=error"})
      c.arg(a);
    c.arg("-L").arg("module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1");
    c.arg("-L").arg("module-null-sink sink_name=vt_null rate=16000 channels=1");
    c.set_env("HOME", dir_.path().string());
    c.set_env("XDG_RUNTIME_DIR", rt.string());
    c.set_env("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    c.in = proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kNull;
    c.err = proc_util::Stdio::kNull;
    auto child = proc_util::spawn_owned(c);
    if (!child.ok()) throw std::runtime_error("pulseaudio: " + child.error());
    child_ = std::make_unique<proc_util::Child>(std::move(child.value()));
    for (int i = 0; i < 600; ++i) {
      if (pactl({"info"}).first) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("pulseaudio did not come up");
  }
  ~PulseServer() {
    child_->kill_group();
    (void)child_->wait();
  }

  std::string server() const { return "unix:" + socket_; }
  const char* monitor() const { return "vt_null.monitor"; }

  // Recording streams connected to the server right now.
  int recording_streams() const {
    auto [ok, out] = pactl({"list", "short", "source-outputs"});
    if (!ok) return -1;
    int n = 0;
    for (char ch : out) n += ch == '\n';
    return n;
  }
  // Plays 16 kHz mono s16le samples into the null sink and returns when they are played.
  bool play_raw(const std::filesystem::path& file) const {
    proc_util::Command c;
    c.program = "paplay";
    for (std::string a : {"--server=" + server(), std::string("--device=vt_null"), std::string("--raw"),
                          std::string("--format=s16le"), std::string("--rate=16000"), std::string("--channels=1"),
                          file.string()})
      c.arg(a);
    c.in = proc_util::Stdio::kNull;
    c.out = c.err = proc_util::Stdio::kPipe;
    auto r = proc_util::run(c);
    return r.ok() && r->status.success();
  }

 private:
  std::pair<bool, std::string> pactl(std::initializer_list<std::string> args) const {
    proc_util::Command c;
    c.program = "pactl";
    c.arg("--server=" + server());
    for (const auto& a : args) c.arg(a);
    c.in = proc_util::Stdio::kNull;
    c.out = c.err = proc_util::Stdio::kPipe;
    auto r = proc_util::run(c);
    if (!r.ok() || !r->status.success()) return {false, ""};
    return {true, r->out};
  }

  TempDir dir_;
  std::string socket_;
  std::unique_ptr<proc_util::Child> child_;
};

}  // namespace testing_support
