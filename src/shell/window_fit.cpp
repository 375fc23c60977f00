#include "shell/window_fit.h"

#include <algorithm>

namespace shell {

namespace {

// One side: the wanted length where it fits, else what the work area leaves (never below a few
// pixels, so that the window can still be shown on an absurd screen).
struct Side {
  int wanted = 0, minimum = 0, work = 0, chrome = 0;
};
struct SideFit {
  int size = 0, minimum = 0;
};
SideFit fit_side(const Side& side) {
  if (side.work <= 0) return {.size = side.wanted, .minimum = side.minimum};
  const int room = std::max(side.work - side.chrome, 100);
  const int size = std::min(side.wanted, room);
  return {.size = size, .minimum = std::min(side.minimum, size)};
}

}  // namespace

WindowFit fit_window(const WindowFitRequest& r) {
  const SideFit width = fit_side({.wanted = r.wanted.width,
                                  .minimum = r.minimum.width,
                                  .work = r.work_area.width,
                                  .chrome = r.chrome.width});
  const SideFit height = fit_side({.wanted = r.wanted.height,
                                   .minimum = r.minimum.height,
                                   .work = r.work_area.height,
                                   .chrome = r.chrome.height});
  return {.size = {width.size, height.size}, .minimum = {width.minimum, height.minimum}};
}

}  // namespace shell
