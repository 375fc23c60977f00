#include "organize/organize_call.h"
#include "common/output_path.h"

#include "db/cases.h"
#include "state/text_util.h"

namespace organize {

namespace {

constexpr std::string_view kSecretMask = "••••••";
// Shorter keys are not looked for: they could match ordinary words of a message.
constexpr std::size_t kMinSecret = 6;

}  // namespace

std::string mask_secret(std::string text, const std::string& secret) {
  if (secret.size() < kMinSecret) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kSecretMask.size())) {
    text.replace(at, secret.size(), kSecretMask);
  }
  return text;
}

common::Result<common::Json> run_organize_call(const state::AppState& app,
                                               const std::vector<std::string>& args,
                                               const std::optional<std::string>& stdin_doc,
                                               const sidecar::CallMessages& messages,
                                               const std::string& secret) {
  auto r = sidecar::run_json_call(sidecar::core_cli_command(app, args), stdin_doc, messages);
  if (!r) {
    common::Error masked = r.failure();
    masked.text = mask_secret(std::move(masked.text), secret);
    for (auto& [name, value] : masked.kind.fields) value = mask_secret(std::move(value), secret);
    return masked;
  }
  return r;
}

common::Status check_target_dir(const std::string& target_dir, const std::string& exit_failed) {
  if (state::trim_ws(target_dir).empty()) return common::Error{exit_failed + ": 未指定目标文件夹"};
  if (target_dir.front() != '/') {
    return common::kinded_error(common::OutputPathError::kRelative,
                                exit_failed + ": 目标文件夹必须是绝对路径：" + target_dir,
                                {{"path", target_dir}});
  }
  // The rules of every folder an export fills: taken as given, an existing folder or a new one,
  // never a file or a system folder.
  auto checked = common::checked_output_folder(target_dir);
  if (!checked) return common::with_words(exit_failed + ": ", checked.failure());
  return common::ok_status();
}

std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = state::trim_ws(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace organize
