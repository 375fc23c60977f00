// The dispatch table the generator makes from one manifest of this folder (its output folder is
// on the include path): compiling it is the check.
#include "command_table.inc"

const void* command_args_check_table() { return &app::generated::kEntries; }
