// Download and verify of one release package, as the updater does it: streamed to disk with
// the SHA-256 computed on the way. Run by bench/ota_download.sh against a loopback HTTPS mirror.
//   ota_download_bench <url> <sha256> <out dir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../tests/support/headless_app.h"
#include "net/http.h"
#include "shell/app_handle.h"
#include "updater/install.h"

namespace {

// Progress events go nowhere.
class QuietApp : public HeadlessApp {
 public:
  QuietApp() : HeadlessApp(nullptr, true) {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <url> <sha256> <out dir>\n", argv[0]);
    return 2;
  }
  updater::ReleaseManifestPayload payload;
  payload.version = "0.2.0";
  payload.dmg_sha256 = argv[2];
  const std::filesystem::path dir = argv[3];
  net::ClientOptions o;
  o.user_agent = updater::kOtaUserAgent;
  o.connect_timeout_ms = 10000;
  o.timeout_ms = 1800 * 1000L;
  net::Client client(o);
  QuietApp app;
  const auto t0 = std::chrono::steady_clock::now();
  auto failure = updater::download_package(app, client, 1, argv[1], payload, dir / "pkg.part",
                                           dir / "pkg.tar.gz");
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failure) {
    std::fprintf(stderr, "%s\n", failure->text.c_str());
    return 1;
  }
  std::printf("%.3f\n", s);
  return 0;
}
