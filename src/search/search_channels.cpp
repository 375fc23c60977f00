/*
 * Keeps one stop flag per named channel under a mutex: begin() raises the flag of the search it
 * replaces, and end() removes the entry.
 */
#include "search/search_channels.h"

namespace search {

SearchChannels& SearchChannels::instance() {
  static SearchChannels* channels = new SearchChannels();  // lives for the process
  return *channels;
}

StopFlag SearchChannels::begin(const std::string& channel) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (channel.empty()) return flag;
  std::lock_guard lock(mu_);
  auto [it, inserted] = running_.try_emplace(channel, flag);
  if (!inserted) {
    it->second->store(true);
    it->second = flag;
  }
  return flag;
}

void SearchChannels::end(const std::string& channel, const StopFlag& flag) {
  if (channel.empty()) return;
  std::lock_guard lock(mu_);
  // A superseded search ending late holds an older flag, so the newer search's entry stays.
  if (auto it = running_.find(channel); it != running_.end() && it->second == flag) {
    running_.erase(it);
  }
}

}  // namespace search
