// A handler that takes its arguments as one struct of named fields, for the check that the
// generated dispatch builds it by name: `first` comes before `second` here.
#pragma once

#include <string>

#include "common/result.h"

namespace command_args_check {

struct PairArgs {
  std::string first;
  std::string second;
};

common::Result<std::string> join_pair(const PairArgs& args);

}  // namespace command_args_check
