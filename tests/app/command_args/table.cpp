// The dispatch table the generator makes from one manifest of this folder (its output folder is
// on the include path), a handler that reads its arguments by name and a caller that builds them
// by name, as the core's own handlers and tests do: compiling them is the check. With `first` and
// `second` swapped in the manifest the caller's designators are out of order; with a key misnamed
// neither the handler nor the caller finds its field; with another reply named the table does not
// compile.
#include "command_table.inc"

namespace command_args_check {

common::Result<std::string> join_pair(const JoinTextPairArgs& args) {
  return args.first + "|" + args.second;
}

}  // namespace command_args_check

common::Result<std::string> command_args_check_call() {
  return command_args_check::join_pair({.first = "a", .second = "b"});
}

const void* command_args_check_table() { return &app::generated::kEntries; }
