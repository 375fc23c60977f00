// The page events of an item's reading that reach the interface: every one of a short document,
// a bounded number of a long one, with the count of pages done and the last page always sent.
#include <gtest/gtest.h>

#include <string>

#include "importing/page_events.h"

namespace {

using importing::PageEventGate;

// The events a reading of `pages` pages sends: page_started and page_done of each page, and
// `retries` page_retry events spread over it; answers (sent in all, last page_done sent).
struct Sent {
  std::uint64_t all = 0;
  std::uint64_t done = 0;
  bool last = false;
  std::uint64_t retries = 0;
};
Sent read_pages(std::uint64_t pages, std::uint64_t retry_every = 0) {
  PageEventGate gate;
  Sent s;
  for (std::uint64_t p = 1; p <= pages; ++p) {
    if (gate.pass("page_started", pages)) ++s.all;
    if (retry_every && p % retry_every == 0 && gate.pass("page_retry", pages)) {
      ++s.all;
      ++s.retries;
    }
    const bool sent = gate.pass("page_done", pages);
    EXPECT_EQ(gate.pages_done(), p);
    if (sent) {
      ++s.all;
      ++s.done;
    }
    if (p == pages) s.last = sent;
  }
  return s;
}

TEST(PageEvents, AShortDocumentSendsEveryPageALongOneABoundedNumber) {
  struct Case {
    std::uint64_t pages;
    std::uint64_t most;
  } cases[] = {{1, 2}, {12, 24}, {100, 200}, {101, 202}, {1500, 202}, {30000, 202}};
  for (const auto& c : cases) {
    const Sent s = read_pages(c.pages);
    EXPECT_LE(s.all, c.most) << c.pages;
    EXPECT_TRUE(s.last) << c.pages;
    if (c.pages <= PageEventGate::kEveryPageUpTo) {
      EXPECT_EQ(s.all, 2 * c.pages) << c.pages;
    } else {
      EXPECT_GE(s.done, 99u) << c.pages;
    }
  }
}

TEST(PageEvents, OtherPerPageKindsSendTheirFirstAndThenOneAHundredth) {
  const Sent s = read_pages(30000, /*retry_every=*/1);
  EXPECT_LE(s.retries, PageEventGate::kFirstOfAKind + 100);
  EXPECT_GE(s.retries, PageEventGate::kFirstOfAKind);
  // An event that is not about one page is always sent.
  PageEventGate gate;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(gate.pass("qa_completed", 30000));
  // Before the total is known nothing is held back.
  PageEventGate unknown;
  for (int i = 0; i < 500; ++i) EXPECT_TRUE(unknown.pass("page_done", std::nullopt));
}

}  // namespace
