/*
 * Moves the interpreter path into a fresh command and sets Python's UTF-8 mode and stream
 * encoding, whatever the locale says.
 */
#include "proc_util/python_command.h"

#include <string>
#include <utility>

#include "edition/edition.h"

namespace proc_util {

Command python_command(std::filesystem::path interpreter) {
  Command c;
  c.program = std::move(interpreter);
  c.set_env("PYTHONUTF8", "1");
  c.set_env("PYTHONIOENCODING", "utf-8");
  c.set_env("PM_EDITION", std::string(edition::kEditionKey));
  return c;
}

}  // namespace proc_util
