/*
 * Opens a library at the first lookup and finds functions in it by name. One mutex, shared by all
 * instances, covers the open, the lookup and the error text.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {
namespace {
std::mutex& lock() {
  static std::mutex m;
  return m;
}
}  // namespace

void* SharedLibrary::symbol(const char* name) {
  std::lock_guard<std::mutex> guard(lock());
  // A failed open is not repeated; later lookups return null at once.
  if (!tried_) {
    tried_ = true;
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      error_ = why ? why : std::string("cannot open ") + soname_;
    }
  }
  if (!handle_) return nullptr;
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (!found) {
    const char* why = ::dlerror();
    error_ = why ? why : std::string(soname_) + " has no " + name;
  }
  return found;
}

std::string SharedLibrary::error() const {
  std::lock_guard<std::mutex> guard(lock());
  return error_;
}

}  // namespace platform
