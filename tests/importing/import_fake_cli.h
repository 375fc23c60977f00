// A vault whose core/cli.py is a small stand-in written at test time for the import verbs
// (unpack-zip, filing-scan-incremental), with a project database. Every call appends its
// argument list to <vault>/calls.jsonl. A verb's reply can be scripted by writing
// <vault>/reply-<verb>.json as {"exit": n, "stdout": text}; otherwise unpack-zip really
// unpacks (plain members only) and filing-scan-incremental answers an empty scan.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../db/support/case_fixture.h"
#include "../sidecar/sidecar_fixture.h"
#include "common/json.h"
#include "state/app_state.h"

namespace import_test {

namespace fs = std::filesystem;

inline constexpr const char* kFakeCli = R"PY(
import hashlib, json, os, sys, zipfile
argv = sys.argv[1:]
vault = os.getcwd()
with open(os.path.join(vault, "calls.jsonl"), "a") as f:
    f.write(json.dumps(argv) + "\n")
rest = argv[2:]
if rest and rest[0] == "--vault-root":
    rest = rest[2:]
verb, opts = rest[0], rest[1:]
scripted = os.path.join(vault, "reply-" + verb + ".json")
if os.path.exists(scripted):
    r = json.load(open(scripted))
    sys.stdout.write(r.get("stdout", ""))
    sys.exit(r.get("exit", 0))
def opt(name):
    return opts[opts.index(name) + 1] if name in opts else None
if verb == "unpack-zip":
    z, d = opt("--zip-path"), opt("--staging-dir")
    out = []
    with zipfile.ZipFile(z) as zf:
        for info in zf.infolist():
            n = info.filename
            if info.is_dir() or n.startswith("/") or ".." in n.split("/"):
                continue
            target = os.path.join(d, os.path.basename(z) + "_x", n)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            data = zf.read(info)
            open(target, "wb").write(data)
            out.append({"path": target, "file_name": os.path.basename(n), "size_bytes": len(data),
                        "sha256": hashlib.sha256(data).hexdigest(), "zip_source": os.path.basename(z)})
    print(json.dumps({"files": out}))
elif verb == "filing-scan-incremental":
    print(json.dumps({"candidates": [], "counts": {"total": 0}, "skipped_ingested": 0}))
else:
    sys.stderr.write("unknown verb " + verb)
    sys.exit(2)
)PY";

struct FakeVault {
  db_test::CaseDb db;  // vault with schema at db.vault.root
  fs::path vault = db.vault.root;
  fs::path work = db.vault.dir.path() / "work_area";

  FakeVault() {
    fs::create_directories(vault / "core");
    std::ofstream(vault / "core" / "__init__.py") << "";
    std::ofstream(vault / "core" / "cli.py") << kFakeCli;
    fs::create_directories(work);
  }
  std::unique_ptr<state::AppState> app() const {
    return std::make_unique<state::AppState>(vault, db.path(), real_python(), state::VlmSettings{});
  }
  void script(const std::string& verb, int exit_code, const std::string& stdout_text) const {
    std::ofstream(vault / ("reply-" + verb + ".json"))
        << common::Json{{"exit", exit_code}, {"stdout", stdout_text}}.dump();
  }
  // Argument lists of the calls made so far.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(vault / "calls.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      out.push_back(common::Json::parse(line).get<std::vector<std::string>>());
    }
    return out;
  }
};

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A zip archive made with Python's zipfile: {name: content}.
inline void make_zip(const fs::path& zip,
                     const std::vector<std::pair<std::string, std::string>>& members) {
  fs::create_directories(zip.parent_path());
  common::Json m = common::Json::array();
  for (const auto& [n, c] : members) m.push_back({n, c});
  proc_util::Command c;
  c.program = real_python();
  c.args = {"-c",
            "import json,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
            "[z.writestr(n,c) for n,c in json.loads(sys.argv[2])]\nz.close()",
            zip.string(), m.dump()};
  auto r = proc_util::run(c);
  ASSERT_TRUE(r.ok() && r->status.success());
}

}  // namespace import_test
