// Whether this executable is built with AddressSanitizer. GCC says so with a macro, Clang
// with a feature test.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ADDRESS_SANITIZER 1
#endif
#endif
