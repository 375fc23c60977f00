// The command dispatcher: routes each named command of the page to its wrapper.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "shell/app_handle.h"
#include "shell/reply.h"

namespace app {

// Exact, byte-for-byte name match. A known name is handed to its wrapper, which answers through
// `reply`, and true is returned; an unknown name returns false and leaves `reply` unanswered.
// Synchronous commands answer before this returns; asynchronous ones later, from the runtime.
bool dispatch(shell::AppHandle& app, const std::string& name, common::Json args,
              shell::Reply reply);

// The routed names, and whether a name is routed as an asynchronous command.
std::vector<std::string_view> command_names();
bool is_async_command(std::string_view name);

// The largest request body the browser bridge reads for a call of `name`: its family's
// largest legitimate argument object with a margin; 1 MiB for any other name.
std::size_t request_body_limit(std::string_view name);

}  // namespace app
