#include "platform/dataless.h"

#include <sys/sysmacros.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace platform {
namespace {

std::atomic<bool> g_test_device_set{false};
std::atomic<dev_t> g_test_device{0};

struct DeviceKinds {
  std::mutex mu;
  std::map<dev_t, bool> on_demand;
};
DeviceKinds& device_kinds() {
  static DeviceKinds* kinds = new DeviceKinds();  // never destroyed: used from any thread
  return *kinds;
}

// The type of the mount whose device is `dev`, from /proc/self/mountinfo ("36 35 98:0 / /mnt
// rw - ext3 /dev/root rw"); empty when none is listed.
std::string fstype_of_device(dev_t dev) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string found;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device;
    if (!(fields >> id >> parent >> device) || device != want) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    tail >> found;  // the last mount of the device wins, as the last stacked one is seen
  }
  return found;
}

}  // namespace

bool is_dataless(std::uint64_t size, std::uint64_t blocks, bool on_demand_file_system) {
  return on_demand_file_system && blocks == 0 && size >= kDatalessMinBytes;
}

bool fetches_on_demand(std::string_view fstype) {
  if (fstype == "fuseblk") return false;
  return fstype == "fuse" || fstype.substr(0, 5) == "fuse.";
}

bool is_dataless_file(const struct stat& st) {
  const auto size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  const auto blocks = static_cast<std::uint64_t>(st.st_blocks < 0 ? 0 : st.st_blocks);
  // Only a file that could be dataless costs a look at the mount table.
  if (!is_dataless(size, blocks, true)) return false;
  if (g_test_device_set.load() && g_test_device.load() == st.st_dev) return true;
  DeviceKinds& kinds = device_kinds();
  {
    std::lock_guard<std::mutex> lock(kinds.mu);
    auto it = kinds.on_demand.find(st.st_dev);
    if (it != kinds.on_demand.end()) return it->second;
  }
  const bool on_demand = fetches_on_demand(fstype_of_device(st.st_dev));
  std::lock_guard<std::mutex> lock(kinds.mu);
  kinds.on_demand[st.st_dev] = on_demand;
  return on_demand;
}

OnDemandFileSystemForTesting::OnDemandFileSystemForTesting(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return;
  g_test_device.store(st.st_dev);
  g_test_device_set.store(true);
}

OnDemandFileSystemForTesting::~OnDemandFileSystemForTesting() { g_test_device_set.store(false); }

}  // namespace platform
