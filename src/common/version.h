// The release version this build reports, defined once (the file VERSION at the tree's root, or
// the version the build was given) and stamped by the build: the update check, the account's
// requests, the window's record and the interface all read this one.
#pragma once

#ifndef VT_VERSION
#error "VT_VERSION is set by the build (CMakeLists.txt)"
#endif

namespace common {

inline constexpr const char* kVersion = VT_VERSION;

}  // namespace common
