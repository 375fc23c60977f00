// Per-user background services: the Linux stand-in for a launch agent of the user's session.
// A service is a systemd user unit "<name>.service" in $XDG_CONFIG_HOME/systemd/user, managed
// with `systemctl --user` (run through the one spawn helper). The unit file's existence is
// the sign that the service is installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace platform {

struct UserService {
  std::string name;  // unit name without ".service"
  std::string description;
  std::vector<std::string> arguments;  // program first
  std::string working_directory;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string stderr_log;  // appended to; standard output is discarded
};

// <config home>/systemd/user for the given home folder.
std::filesystem::path user_unit_dir(const std::filesystem::path& home);
std::filesystem::path user_unit_path(const std::filesystem::path& home, std::string_view name);

// The unit text: the same service always gives the same bytes. Arguments are quoted with
// systemd's escapes ("%%", "$$", C escapes); a folder or log path that a unit file cannot
// hold (a control character, blanks at either end, not absolute) is an error.
common::Result<std::string> user_unit_text(const UserService& service);

// The systemctl program: $VANTREL_SYSTEMCTL when set (tests), else /usr/bin/systemctl.
std::filesystem::path systemctl_program();

// Whether the user's service manager answers (`systemctl --user show-environment`).
bool user_manager_running();

// Each runs `systemctl --user …` and answers whether it exited with status 0. A run that takes
// longer than 20 s is killed and counts as failed.
bool reload_user_units();                          // daemon-reload
bool enable_user_service(std::string_view name);   // enable <name>.service
bool restart_user_service(std::string_view name);  // restart <name>.service
bool disable_user_service(std::string_view name);  // disable --now <name>.service

}  // namespace platform
