// The main window's first size on the screen it opens on.
#pragma once

namespace shell {

struct WindowSize {
  int width = 0, height = 0;
};

// The page area's first size and its minimum, so that the whole window (the page area plus
// `chrome`, what the header bar and frame add) lies inside `work_area`, the part of the monitor
// that panels and docks leave free. The default is kept where it fits; otherwise the page area
// takes what the work area leaves, and the minimum shrinks with it on a screen smaller than the
// minimum. An unknown work area (zero or negative) keeps the configured sizes.
struct WindowFit {
  WindowSize size;
  WindowSize minimum;
};
struct WindowFitRequest {
  WindowSize wanted{};
  WindowSize minimum{};
  WindowSize work_area{};
  WindowSize chrome{};
};
WindowFit fit_window(const WindowFitRequest& request);

}  // namespace shell
