// What stands in on Linux for the macOS computer name and platform UUID, and the platform id
// of release packages.
#pragma once

#include <optional>
#include <string>

namespace platform {

// PRETTY_HOSTNAME of /etc/machine-info, else the kernel host name; nothing when both are blank.
std::optional<std::string> computer_name();

// /etc/machine-id, else /var/lib/dbus/machine-id, trimmed; nothing when neither holds one.
std::optional<std::string> hardware_id();

// "linux-" and the machine architecture, e.g. "linux-x86_64".
std::string platform_id();

}  // namespace platform
