// Libraries that only some features need (the live companion's capture and speech recognition,
// unpacking an update, the HTTP client) are opened when the feature first runs, not linked: each
// linked library costs every start of the window its loading and symbol binding.
#pragma once

#include <string>

namespace platform {

class SharedLibrary {
 public:
  // Opens the library once, on first use, by its file name (its major version's soname).
  explicit SharedLibrary(const char* soname) : soname_(soname) {}
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The named function of the library, or null (with error() telling why) when the library
  // or the function is missing.
  template <class Fn>
  Fn* function(const char* name) {
    return reinterpret_cast<Fn*>(symbol(name));
  }
  // The same, put into a function pointer of the function's own type.
  template <class Fn>
  void bind(Fn*& slot, const char* name) {
    slot = function<Fn>(name);
    if (!slot) missed_ = true;
  }
  // Whether every bind so far found its function.
  bool all_bound() const { return !missed_; }
  std::string error() const;

 private:
  void* symbol(const char* name);
  const char* soname_;
  void* handle_ = nullptr;
  bool tried_ = false;
  bool missed_ = false;
  std::string error_;
};

}  // namespace platform
