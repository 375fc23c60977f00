// The interpreter the tests start: the real executable behind `python3`, found once. Version
// managers put `python3` behind a chain of shell scripts whose start-up alone can take seconds
// on a loaded machine, longer than a server start is given to answer.
#pragma once

#include <string>

#include "common/utf8.h"
#include "proc_util/process.h"

namespace test_support {

inline const std::string& test_python() {
  static const std::string path = [] {
    proc_util::Command c;
    c.program = "python3";
    c.args = {"-c", "import sys; print(sys.executable)"};
    c.in = proc_util::Stdio::kNull;
    c.out = proc_util::Stdio::kPipe;
    c.err = proc_util::Stdio::kNull;
    auto out = proc_util::run(c);
    std::string found = out ? std::string(common::utf8::trim(out->out)) : std::string();
    return found.empty() ? std::string("python3") : found;
  }();
  return path;
}

// The folder of that executable, to put first on the search path of a test.
inline std::string python_dir() {
  const std::string& p = test_python();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

}  // namespace test_support
