#include "shell/window_fit.h"

#include <algorithm>

namespace shell {

namespace {

// One side: the wanted length where it fits, else what the work area leaves (never below a few
// pixels, so that the window can still be shown on an absurd screen).
void fit_side(int wanted, int minimum, int work, int chrome, int& size, int& min_out) {
  if (work <= 0) {
    size = wanted;
    min_out = minimum;
    return;
  }
  const int room = std::max(work - chrome, 100);
  size = std::min(wanted, room);
  min_out = std::min(minimum, size);
}

}  // namespace

WindowFit fit_window(WindowSize wanted, WindowSize minimum, WindowSize work_area,
                     WindowSize chrome) {
  WindowFit fit;
  fit_side(wanted.width, minimum.width, work_area.width, chrome.width, fit.size.width,
           fit.minimum.width);
  fit_side(wanted.height, minimum.height, work_area.height, chrome.height, fit.size.height,
           fit.minimum.height);
  return fit;
}

}  // namespace shell
