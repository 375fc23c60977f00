// Release fixtures made at test time: an Ed25519 signing key (openssl genpkey), manifests
// signed by tools/sign_manifest.py, and release packages (gzip tar of Vantrel/).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/stand_in.h"
#include "common/json.h"
#include "platform/data_dir.h"
#include "platform/device.h"
#include "proc_util/process.h"
#include "updater/manifest.h"

namespace testing_support {

// Runs a tool to its end and answers its standard output as it came, line end included, so callers
// trim or cut it. Standard error is piped too, to go into the exception a failed start or a
// non-zero exit raises.
inline std::string run_text(const std::vector<std::string>& argv) {
  proc_util::Command c;
  c.program = argv[0];
  for (std::size_t i = 1; i < argv.size(); ++i) c.arg(argv[i]);
  c.in = proc_util::Stdio::kNull;
  c.out = c.err = proc_util::Stdio::kPipe;
  auto r = proc_util::run(c);
  if (!r.ok() || !r->status.success())
    throw std::runtime_error("failed: " + argv[0] + " " + (r.ok() ? r->err : r.error()));
  return r->out;
}

// The private key stays in the file at `path`, which sign_release hands to the signing tool. The
// public half is read back through that same tool, so both halves come from one file.
struct SigningKey {
  std::filesystem::path path;
  std::string public_b64;
  explicit SigningKey(const std::filesystem::path& p) : path(p) {
    run_or_throw({"openssl", "genpkey", "-algorithm", "ed25519", "-out", p.string()});
    public_b64 = run_text({"python3", std::string(VT_SOURCE_DIR) + "/tools/sign_manifest.py",
                           "--key", p.string(), "--public-key"});
    // The line end is cut so that the text can go into an environment variable as a bare key.
    while (!public_b64.empty() && (public_b64.back() == '\n' || public_b64.back() == '\r'))
      public_b64.pop_back();
  }
};

// The defaults describe a release for this platform. An empty `sha256` is filled in later:
// sign_release puts 64 times 'a' there, and Install::manifest the digest of its real package.
struct ReleaseSpec {
  std::string version = "0.2.0";
  std::string sha256;
  std::uint64_t size = 0;
  std::vector<std::string> urls;
  std::string notes = "修复若干问题\nFixes";
  std::string min_supported = "0.1.0";
  std::string platform = platform::platform_id();
  std::string edition = "vantrel";
};

inline common::Json sign_release(const SigningKey& key, const ReleaseSpec& r) {
  std::vector<std::string> argv = {
      "python3",         std::string(VT_SOURCE_DIR) + "/tools/sign_manifest.py",
      "--key",           key.path.string(),
      "--version",       r.version,
      "--sha256",        r.sha256.empty() ? std::string(64, 'a') : r.sha256,
      "--size",          std::to_string(r.size),
      "--notes",         r.notes,
      "--min-supported", r.min_supported,
      "--platform",      r.platform,
      "--edition",       r.edition,
      "--published-at",  "1700000000"};
  // One --url per mirror, in the given order. Tests that expect "镜像 #1" and "镜像 #2" in a message
  // count on that order.
  for (const auto& u : r.urls) {
    argv.push_back("--url");
    argv.push_back(u);
  }
  return common::Json::parse(run_text(argv));
}

// Reads the fields without checking the signature, so altered and forged manifests still get
// through to the code under test. A JSON that cannot be read throws.
inline updater::SignedReleaseManifest to_manifest(const common::Json& j) {
  auto m = updater::read_signed_manifest(j);
  if (!m.ok()) throw std::runtime_error(m.error());
  return m.value();
}

// A package whose `vantrel` is a script that leaves "<HOME>/started-<version>" when run, with
// the runtime files the application needs to start. `shape`, when given, changes the staged
// application folder before it is packed.
struct Package {
  std::filesystem::path path;
  std::string sha256;
  std::uint64_t size = 0;
  Package(const std::filesystem::path& dir, const std::string& version,
          const std::string& platform_id = platform::platform_id(),
          const std::function<void(const std::filesystem::path&)>& shape = {}) {
    // Stage and archive are named after the version, so 0.1.2 and 0.2.0 can share `dir`. Two
    // packages of the same version need a `dir` of their own.
    const auto stage = dir / ("stage-" + version);
    const auto app = stage / "Vantrel";
    const auto scripts = app / "runtime" / "engines" / "vlm-scan-transcription" / "scripts";
    std::filesystem::create_directories(app / "runtime" / "core");
    std::filesystem::create_directories(scripts);
    {
      // The inner block closes the script, and so writes it out, before it is made executable and
      // packed.
      std::ofstream exe(app / "vantrel");
      exe << "#!/bin/sh\ntouch \"$HOME/started-" << version << "\"\n";
    }
    chmod((app / "vantrel").c_str(), 0755);
    std::ofstream(app / "vantrel-bridge.so") << "# " << version << "\n";
    std::ofstream(app / "runtime" / "marker.txt") << version;
    for (const auto& f :
         {app / "runtime" / "core" / "schema.sql", app / "runtime" / "core" / "zip_extract.py",
          scripts / "runner.py", scripts / "local_ocr.py"})
      std::ofstream(f) << "# " << version << "\n";
    std::ofstream(app / "vantrel-package.json")
        << R"({"version":")" << version << R"(","platform":")" << platform_id
        << R"(","edition":"vantrel"})";
    // Runs after the files are written and before tar, so the digest and size below describe the
    // changed package.
    if (shape) shape(app);
    path = dir / ("Vantrel_" + version + ".tar.gz");
    run_or_throw({"tar", "-C", stage.string(), "-czf", path.string(), "Vantrel"});
    // sha256sum prints the digest, then the file name; the first 64 characters are the digest in
    // hex.
    sha256 = run_text({"sha256sum", path.string()}).substr(0, 64);
    size = std::filesystem::file_size(path);
  }
};

}  // namespace testing_support
