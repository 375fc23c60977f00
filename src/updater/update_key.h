// The public half of the key that release manifests are signed with: compiled in. Only a build
// configured as a test build (the CMake option VT_TEST_UPDATE_KEY, which the release package
// never sets) takes another key from the environment, so that tests can sign releases of their
// own; a release reads no variable for it.
#pragma once

#include <string>

namespace updater {

// Base64 of the 32-byte Ed25519 public key; empty when the build embeds none.
std::string update_public_key();

// Whether this build takes the key from VANTREL_UPDATE_PUBLIC_KEY when that is set.
bool update_key_from_environment();

}  // namespace updater
