/*
 * Supplies the manifest key from build-time macros.
 */
#include "updater/update_key.h"

#include <cstdlib>

#ifndef VANTREL_UPDATE_PUBLIC_KEY
#define VANTREL_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VT_TEST_UPDATE_KEY
#define VT_TEST_UPDATE_KEY 0
#endif

namespace updater {

bool update_key_from_environment() { return VT_TEST_UPDATE_KEY != 0; }

std::string update_public_key() {
#if VT_TEST_UPDATE_KEY
  // A variable that is set but empty counts as unset, and the compiled-in key is returned.
  if (const char* v = std::getenv("VANTREL_UPDATE_PUBLIC_KEY"); v != nullptr && v[0] != '\0')
    return v;
#endif
  return VANTREL_UPDATE_PUBLIC_KEY;
}

}  // namespace updater
