// A test's own home folder and a clean environment for the maker services: HOME in a temp
// folder, no gateway variables, no machine id (so `device.id` is used), no proxy.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace testing_support {

// The permission bits of a file (0 when it cannot be looked at).
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class MakerEnv {
 public:
  MakerEnv() {
    home_ = dir_.path() / "home";
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    for (const char* v : {"PM_API_BASE_URL", "PM_CN_API_BASE_URL", "VANTREL_TLS_CA_FILE",
                          "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                          "all_proxy"})
      unsetenv(v);
    setenv("VANTREL_MACHINE_ID_FILE", (dir_.path() / "no-machine-id").c_str(), 1);
    // Nothing may reach the real gateway: the global base is a closed local port unless a
    // test points it at its stand-in.
    setenv("VANTREL_GATEWAY_BASE", "http://127.0.0.1:9", 1);
  }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_ / ".vantrel"; }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path home_;
};

}  // namespace testing_support
