// The browser bridge's HTTP server is built as a module of its own, vantrel-bridge.so beside the
// executable, and opened only when the process serves: the HTTP library it uses was built with
// TLS support and sets up the TLS library before `main` in every process that links it, which the
// desktop window would pay at each start for a server it never runs.
//
// The module resolves the few shell and common functions it calls against the executable, which
// exports them for it (bridge_exports.list). Both are built together and shipped side by side.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "shell/bridge_module_file.h"
#include "shell/http_bridge.h"

namespace shell {

// What the server is built from; the module takes the values over.
struct BridgeParts {
  BridgeServer::Caller caller;
  EventHub* hub = nullptr;
  const AssetTable* assets = nullptr;
  std::string page_policy;
};

// The module's one entry: a new server, or null when it could not be made.
extern "C" {
using BridgeCreateFn = BridgeServer*(BridgeParts* parts);
}
inline constexpr const char* kBridgeCreateSymbol = "vantrel_bridge_create";

// Opens the module beside the running executable (once) and makes a server from it.
common::Result<std::unique_ptr<BridgeServer>> open_bridge_server(BridgeParts parts);

}  // namespace shell
