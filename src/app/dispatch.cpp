#include "app/dispatch.h"

#include "command_table.inc"

namespace app {
namespace {

// The table entry of `name`, or nullptr. One length test, then whole-name comparisons among the
// names of that length: no allocation and no copy.
const generated::Entry* find_entry(std::string_view name) {
  const std::size_t n = name.size();
  if (n < generated::kMinNameLength || n > generated::kMaxNameLength) return nullptr;
  const generated::Group& g = generated::kGroups[n];
  for (std::size_t i = g.begin; i < g.end; ++i) {
    if (generated::kEntries[i].name == name) return &generated::kEntries[i];
  }
  return nullptr;
}

}  // namespace

bool dispatch(shell::AppHandle& app, const std::string& name, common::Json args,
              shell::Reply reply) {
  const generated::Entry* e = find_entry(name);
  if (e == nullptr) return false;
  e->wrapper(app, std::move(args), std::move(reply));
  return true;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < generated::kEntryCount; ++i)
    out.push_back(generated::kEntries[i].name);
  return out;
}

bool is_async_command(std::string_view name) {
  const generated::Entry* e = find_entry(name);
  return e != nullptr && e->async;
}

}  // namespace app
