/*
 * Pins the menu label picked for a language tag: surrounding whitespace and letter case are
 * ignored, but the whole tag must match, so "en-US" and "english" get the Chinese label, as do
 * empty and unlisted tags.
 */
#include "shell/menu_label.h"

#include <gtest/gtest.h>

namespace {

TEST(MenuLabel, ChosenByTrimmedLowerCasedLanguage) {
  struct Case {
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      {"en", "Advanced Mode (Engineering Controls)"},
      {" EN ", "Advanced Mode (Engineering Controls)"},
      {"\ten\n", "Advanced Mode (Engineering Controls)"},
      {"ja", "上級者モード（高度な設定を表示）"},
      {"JP", "上級者モード（高度な設定を表示）"},
      {"zh", "进阶模式（显示高级工程参数）"},
      {"", "进阶模式（显示高级工程参数）"},
      {"ko", "进阶模式（显示高级工程参数）"},
      {"english", "进阶模式（显示高级工程参数）"},
      {"en-US", "进阶模式（显示高级工程参数）"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::dock_menu_label(c.lang), c.want) << "lang=" << c.lang;
}

}  // namespace
