/*
 * Runs a table of screens through fit_window and compares both the fitted first size and the
 * fitted minimum, naming the row when one differs. Window chrome is taken off the work area before
 * the limits apply.
 */
#include "shell/window_fit.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowFit, FirstSizeLiesInsideTheWorkArea) {
  struct Case {
    const char* name;
    shell::WindowSize work;
    shell::WindowSize want_size, want_min;
  };
  const shell::WindowSize wanted{1440, 900}, minimum{1080, 700}, chrome{10, 56};
  // A 1280x800 area less 10x56 of chrome leaves 1270x744. At 1024x600 the remaining 1014x544 also
  // pulls the minimum down. Neither side drops below 100, and a zero area leaves both sizes
  // unchanged.
  const Case cases[] = {
      {"large screen keeps the default", {1920, 1080}, {1440, 900}, {1080, 700}},
      {"exactly the default plus chrome", {1450, 956}, {1440, 900}, {1080, 700}},
      {"1280x800 laptop", {1280, 800}, {1270, 744}, {1080, 700}},
      {"1280x800 with a 27 px top panel", {1280, 773}, {1270, 717}, {1080, 700}},
      {"smaller than the minimum", {1024, 600}, {1014, 544}, {1014, 544}},
      {"unknown work area", {0, 0}, {1440, 900}, {1080, 700}},
      {"absurdly small screen", {50, 40}, {100, 100}, {100, 100}},
  };
  for (const Case& c : cases) {
    const shell::WindowFit fit = shell::fit_window(
        {.wanted = wanted, .minimum = minimum, .work_area = c.work, .chrome = chrome});
    EXPECT_EQ(fit.size.width, c.want_size.width) << c.name;
    EXPECT_EQ(fit.size.height, c.want_size.height) << c.name;
    EXPECT_EQ(fit.minimum.width, c.want_min.width) << c.name;
    EXPECT_EQ(fit.minimum.height, c.want_min.height) << c.name;
  }
}

}  // namespace
