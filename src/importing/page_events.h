// Which of an engine's page events reach the interface. A document of up to kEveryPageUpTo pages
// sends every one; a longer one sends a page's events only when the page brings the share of its
// pages done to a new hundredth (the last page's always), and of the other per-page kinds (a page
// retried, a page whose content could not be extracted, a page read by the local fallback) the
// first kFirstOfAKind of each and then one a hundredth. So an item sends a bounded number of
// events whatever its number of pages; what the engine says of every page is still read (the
// item's counts and notes come from all of them), only not sent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace importing {

class PageEventGate {
 public:
  static constexpr std::uint64_t kEveryPageUpTo = 100;
  static constexpr std::uint32_t kFirstOfAKind = 20;

  // Notes the engine's event `event` (its name) of a reading of `total` pages (none: not known
  // yet) and answers whether it is sent.
  bool pass(std::string_view event, std::optional<std::uint64_t> total);
  // The pages done so far, counted from every "page_done" (sent or not).
  std::uint64_t pages_done() const { return done_; }

 private:
  struct Kind {
    std::uint32_t seen = 0;
    std::uint64_t step = 0;  // the hundredth it was last sent at
  };
  std::uint64_t done_ = 0;
  std::uint64_t step_ = 0;  // the hundredth of the pages done last sent
  bool next_start_ = true;  // the page after the last one sent is announced
  std::map<std::string, Kind, std::less<>> others_;
};

}  // namespace importing
