/*
 * Loads the bridge's shared library from the running program's folder and has its factory function
 * make a server. The path and the library object are function-local statics shared by later calls,
 * and each step that fails returns its own error.
 */
#include "shell/bridge_module.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/shared_library.h"

namespace shell {
namespace {

// The module beside the running executable, opened by the first caller.
platform::SharedLibrary* module_library(std::string& error) {
  // Worked out once; an empty path records failure, so later calls fail the same way.
  static const std::string path = [] {
    auto exe = platform::executable_path();
    return exe ? (exe->parent_path() / kBridgeModuleFile).string() : std::string();
  }();
  if (path.empty()) {
    error = "cannot find the folder of the running program, where " +
            std::string(kBridgeModuleFile) + " is";
    return nullptr;
  }
  // The server's code lies in this module, so the library must stay loaded while a server exists.
  static platform::SharedLibrary library(path.c_str());
  return &library;
}

}  // namespace

common::Result<std::unique_ptr<BridgeServer>> open_bridge_server(BridgeParts parts) {
  std::string error;
  platform::SharedLibrary* library = module_library(error);
  if (library == nullptr) return common::Error{"cannot open the browser bridge: " + error};
  auto* create = library->function<BridgeCreateFn>(kBridgeCreateSymbol);
  if (create == nullptr)
    return common::Error{"cannot open the browser bridge: " + library->error()};
  std::unique_ptr<BridgeServer> server(create(&parts));
  if (!server) return common::Error{"cannot start the browser bridge"};
  return server;
}

}  // namespace shell
