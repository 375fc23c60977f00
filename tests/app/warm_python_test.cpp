// The warm interpreter that the command tests call the sidecar through answers as a started
// interpreter does: the same standard output, exit status or signal, and the same last line of
// standard error, for a module run in the vault; other calls go to the real interpreter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "../support/test_python.h"
#include "../support/warm_python.h"
#include "proc_util/process.h"

namespace {

namespace fs = std::filesystem;

// Reads its input, prints what a command sees (arguments, folder, a variable, the sidecar's
// module it imports), then ends as its first argument says.
constexpr const char* kProbe = R"PY(
import os, signal, sys
with open("how.log", "a") as f:  # started by the caller itself, or served
    f.write("direct\n" if os.getppid() == int(os.environ["PROBE_CALLER"]) else "served\n")
data = sys.stdin.read()
print(sys.argv[1:], os.path.basename(os.getcwd()), os.environ.get("PROBE_VALUE"), len(data))
from core import helper
print(helper.VALUE, __file__ == os.path.join(os.getcwd(), "probe.py"))
print(sys.stdout.encoding, sys.path[0] == os.getcwd(), __name__)
sys.stdout.flush()
how = sys.argv[1]
if how == "code":
    sys.exit(3)
if how == "text":
    sys.exit("ended with words")
if how == "raise":
    raise ValueError("broken")
if how == "signal":
    os.kill(os.getpid(), signal.SIGTERM)
print("done")
)PY";

std::string last_line(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

TEST(WarmPython, AnswersAsAStartedInterpreterDoes) {
  testing_support::TempDir vault_dir, scratch;
  const fs::path vault = vault_dir.path();
  fs::create_directories(vault / "core");
  std::ofstream(vault / "core" / "__init__.py") << "";
  std::ofstream(vault / "core" / "helper.py") << "VALUE = 1\n";
  std::ofstream(vault / "probe.py") << kProbe;

  auto call = [&](const std::string& program, const std::vector<std::string>& args) {
    proc_util::Command c;
    c.program = program;
    c.args = args;
    c.cwd = vault;
    c.set_env("PYTHONUTF8", "1").set_env("PYTHONIOENCODING", "utf-8").set_env("PROBE_VALUE", "值");
    c.set_env("PROBE_CALLER", std::to_string(::getpid()));
    c.in = proc_util::Stdio::kPipe;
    c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kPipe;
    auto r = proc_util::run(c, "输入的文字");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : proc_util::Output{};
  };
  const std::string real = test_support::test_python();
  const std::vector<std::vector<std::string>> cases = {
      {"-m", "probe", "code"},   {"-m", "probe", "text"},
      {"-m", "probe", "raise"},  {"-m", "probe", "signal"},
      {"-m", "probe", "normal"}, {"-c", "import sys; print(sys.argv); sys.exit(4)", "x"},
      {"-m", "core.missing"},
  };
  std::vector<proc_util::Output> cold;
  for (const auto& args : cases) cold.push_back(call(real, args));
  test_support::WarmPython warm(vault, scratch.path());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i][1]);
    const proc_util::Output w = call("python3", cases[i]);  // the shim, first on the path
    EXPECT_EQ(w.out, cold[i].out);
    EXPECT_EQ(w.status.code, cold[i].status.code);
    EXPECT_EQ(w.status.signal, cold[i].status.signal);
    EXPECT_EQ(last_line(w.err), last_line(cold[i].err));
  }
  // Each run of the probe module was served warm; the cold runs were started directly.
  std::ifstream log(vault / "how.log");
  std::string runs((std::istreambuf_iterator<char>(log)), {});
  std::string want;
  for (const char* how : {"direct\n", "served\n"})
    for (int i = 0; i < 5; ++i) want += how;
  EXPECT_EQ(runs, want);
  EXPECT_EQ(cold[0].status.code, 3);
  EXPECT_EQ(cold[3].status.signal, 15);
}

}  // namespace
