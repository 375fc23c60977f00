/*
 * Picks one of three fixed labels by comparing a cleaned copy of the language code; the returned
 * view points at a string literal, so it outlives the call.
 */
#include "shell/menu_label.h"

#include <string>

namespace shell {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string normalise(std::string_view code) {
  while (!code.empty() && is_space(code.front())) code.remove_prefix(1);
  while (!code.empty() && is_space(code.back())) code.remove_suffix(1);
  std::string out(code);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view dock_menu_label(std::string_view ui_lang) {
  const std::string code = normalise(ui_lang);
  // Whole codes are compared: " EN" matches, "en-US" falls to the last label.
  if (code == "en") return "Advanced Mode (Engineering Controls)";
  if (code == "ja" || code == "jp") return "上級者モード（高度な設定を表示）";
  return "进阶模式（显示高级工程参数）";
}

}  // namespace shell
