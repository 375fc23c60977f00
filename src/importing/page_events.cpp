/*
 * Thins page events by hundredths of the pages done. A sent page_done lets the next page_started
 * through, so events must arrive in the order they happen.
 */
#include "importing/page_events.h"

namespace importing {

bool PageEventGate::pass(std::string_view event, std::optional<std::uint64_t> total) {
  const bool every = !total || *total <= kEveryPageUpTo;
  if (event == "page_done") {
    ++done_;
    if (every) return true;
    // The total is above 100 here, so never zero. Of 300 pages, 1 and 2 give 0 and are held back,
    // while 3 gives 1 and is sent.
    const std::uint64_t step = done_ * 100 / *total;
    if (step <= step_ && done_ < *total) return false;
    step_ = step;
    next_start_ = true;
    return true;
  }
  if (event == "page_started") {
    if (every) return true;
    const bool sent = next_start_;
    next_start_ = false;
    return sent;
  }
  if (event != "page_retry" && event != "content_unavailable" &&
      event != "page_moderation_ocr_fallback") {
    return true;  // not a per-page kind: each is sent
  }
  if (every) return true;
  auto it = others_.find(event);
  if (it == others_.end()) it = others_.emplace(std::string(event), Kind{}).first;
  Kind& k = it->second;
  ++k.seen;
  if (k.seen <= kFirstOfAKind || k.step < step_) {
    k.step = step_;
    return true;
  }
  return false;
}

}  // namespace importing
