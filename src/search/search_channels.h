// Searches that supersede each other: a caller names its channel, and a newer search of the same
// channel stops the one still running there. The interface names a channel after its client and
// view ("<client id>:sidebar", "<client id>:palette"), so a tab's search supersedes only its own
// earlier search of that view, never another tab's or window's.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace search {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class SearchChannels {
 public:
  static SearchChannels& instance();
  // A flag for a new search of the channel; the running search of the channel, if any, is told
  // to stop. An empty channel supersedes nothing and is never superseded.
  StopFlag begin(const std::string& channel);
  // The search holding `flag` is over.
  void end(const std::string& channel, const StopFlag& flag);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, StopFlag> running_;
};

}  // namespace search
