// A handler of two arguments of one type, for the check that its struct is built and read by name:
// the struct comes from the manifest being checked (its folder is first on the include path).
#pragma once

#include <string>

#include "command_args.h"
#include "common/result.h"

namespace command_args_check {

common::Result<std::string> join_pair(const JoinTextPairArgs& args);

}  // namespace command_args_check
