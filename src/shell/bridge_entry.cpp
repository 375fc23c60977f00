// The entry of the bridge module (bridge_module.h); compiled into the module only.
#include "shell/bridge_module.h"

extern "C" __attribute__((visibility("default"))) shell::BridgeServer* vantrel_bridge_create(
    shell::BridgeParts* parts) {
  if (parts == nullptr || parts->hub == nullptr || parts->assets == nullptr) return nullptr;
  try {
    return new shell::HttpBridge(std::move(parts->caller), *parts->hub, *parts->assets,
                                 std::move(parts->page_policy));
  } catch (...) {
    return nullptr;
  }
}
