// The file name of the browser bridge's module, shipped beside the executable (bridge_module.h).
#pragma once

namespace shell {

inline constexpr const char* kBridgeModuleFile = "vantrel-bridge.so";

}  // namespace shell
