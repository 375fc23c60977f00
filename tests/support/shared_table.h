// A table under tests/data that the core's tests share with the sidecar's and the interface's.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

inline common::Json shared_table(std::string_view name) {
  const std::string path = std::string(VT_SOURCE_DIR) + "/tests/data/" + std::string(name);
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return common::Json::parse(text.str());
}
