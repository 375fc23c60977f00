/*
 * Turns a rectangle drawn on a page scan into text by running a Python script as a child process
 * and reading the JSON object it prints. The request is parsed strictly, and its rectangle is
 * checked before the database or a process is touched; the page lookup then supplies the image
 * path and the reading direction. The script's reply is read leniently, so a reply short of
 * members still ends as a result or a refusal. No state is kept here between calls.
 */
#include "ai/region_ocr.h"
#include "common/json_parse.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "pages/page_image.h"
#include "proc_util/python_command.h"
#include "sidecar/engine_errors.h"
#include "state/json_read.h"
#include "state/text_util.h"

namespace ai {

// The first missing or mistyped member ends the read with an error, in the order case_id, page_id,
// norm_rect, rotation_deg. The rectangle's range is not judged here; crop_refusal does that when
// the request is run.
common::Result<RegionOcrRequest> read_region_ocr_request(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct RegionOcrRequest", "");
  RegionOcrRequest r;
  for (auto [key, out] :
       {std::pair<const char*, std::string*>{"case_id", &r.case_id}, {"page_id", &r.page_id}}) {
    auto it = v.find(key);
    if (it == v.end()) return common::Error{std::string("missing field `") + key + "`"};
    auto s = state::read_json_string(*it, key);
    if (!s) return s.failure();
    *out = std::move(*s);
  }
  auto rect = v.find("norm_rect");
  if (rect == v.end()) return common::Error{"missing field `norm_rect`"};
  if (!rect->is_array()) return state::type_error(*rect, "an array of 4 numbers", "norm_rect");
  // The loop below indexes exactly four elements, so the length must be settled first. Three
  // numbers give "invalid length 3, expected an array of 4 numbers at key `norm_rect`".
  if (rect->size() != 4) {
    return common::Error{"invalid length " + std::to_string(rect->size()) +
                         ", expected an array of 4 numbers at key `norm_rect`"};
  }
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = state::read_json_f64((*rect)[i], "norm_rect");
    if (!n) return n.failure();
    r.norm_rect[i] = *n;
  }
  // An absent member and an explicit null both leave the rotation at 0.
  if (auto it = v.find("rotation_deg"); it != v.end() && !it->is_null()) {
    // Each integer representation is compared in its own type, because an unsigned value above the
    // int64 range would wrap if it were read as signed first. 2147483648 is refused, -2147483648
    // is accepted, and a float such as 90.0 is refused as not an integer.
    bool fits = it->is_number_integer() &&
                (it->is_number_unsigned() ? it->get<std::uint64_t>() <= 2147483647ULL
                                          : it->get<std::int64_t>() >= -2147483648LL &&
                                                it->get<std::int64_t>() <= 2147483647LL);
    if (!fits) return state::type_error(*it, "i32", "rotation_deg");
    r.rotation_deg = static_cast<std::int32_t>(it->get<std::int64_t>());
  }
  return r;
}

// error_kind and error_detail are not written, so a result read back from this object has them
// empty.
common::OJson to_json(const RegionOcrResult& r) {
  common::OJson j;
  j["ok"] = r.ok;
  j["engine"] = r.engine;
  j["text"] = r.text;
  j["mean_confidence"] = r.mean_confidence;
  j["char_count"] = r.char_count;
  j["error"] = common::or_null(r.error);
  return j;
}

// A value that is not an object gives the defaults, whose ok is false, so the caller treats it as
// a failure.
RegionOcrResult region_ocr_result_from(const common::Json& v) {
  RegionOcrResult r;
  if (!v.is_object()) return r;
  if (auto it = v.find("ok"); it != v.end() && it->is_boolean()) r.ok = it->get<bool>();
  if (auto it = v.find("engine"); it != v.end() && it->is_string())
    r.engine = it->get<std::string>();
  if (auto it = v.find("text"); it != v.end() && it->is_string()) r.text = it->get<std::string>();
  if (auto it = v.find("mean_confidence"); it != v.end() && it->is_number())
    r.mean_confidence = it->get<double>();
  // Only an unsigned count is taken: -1 or 12.0 leaves 0 instead of being converted.
  if (auto it = v.find("char_count"); it != v.end() && it->is_number_unsigned())
    r.char_count = it->get<std::uint64_t>();
  if (auto it = v.find("error"); it != v.end() && it->is_string()) r.error = it->get<std::string>();
  if (auto it = v.find("error_kind"); it != v.end() && it->is_string())
    r.error_kind = it->get<std::string>();
  if (auto it = v.find("error_detail"); it != v.end() && it->is_string())
    r.error_detail = it->get<std::string>();
  return r;
}

std::string_view error_kind_name(RegionOcrError kind) {
  switch (kind) {
    case RegionOcrError::kCropInvalid:
      return "ai.crop_invalid";
    case RegionOcrError::kScriptMissing:
      return "ai.ocr_script_missing";
    case RegionOcrError::kNotInstalled:
      return "ai.ocr_not_installed";
    case RegionOcrError::kNoCropTool:
      return "ai.ocr_no_crop_tool";
    case RegionOcrError::kFailed:
      return "ai.ocr_failed";
  }
  return "";
}

// The text is composed from the fields before they are moved into the error, so the move has to
// stay last.
common::Error region_ocr_error(RegionOcrError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case RegionOcrError::kCropInvalid:
      // Any reason other than "empty" gets the outside-the-page wording, so a new reason needs its
      // own branch here.
      text = (common::error_field(fields, "reason") == "empty"
                  ? "框选区域为空（右下角须在左上角的右下方）："
                  : "框选区域超出页面范围（坐标须在 0 到 1 之间）：") +
             common::error_field(fields, "rect");
      break;
    case RegionOcrError::kScriptMissing:
      text = "未找到本机离线 OCR 脚本: " + common::error_field(fields, "path");
      break;
    case RegionOcrError::kNotInstalled:
      text = "本机未安装离线 OCR（tesseract）";
      break;
    case RegionOcrError::kNoCropTool:
      text = "本机未安装 ImageMagick，无法裁剪图像区域";
      break;
    case RegionOcrError::kFailed:
      text = "本机 OCR 识别失败: " + common::error_field(fields, "detail");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

// The range is tested before the order of the corners, so a rectangle that fails both, such as
// 0.9, 0.1, 1.2, 0.05, is reported as outside_page.
std::optional<common::Error> crop_refusal(const std::array<double, 4>& rect) {
  const std::string shown = crop_argument(rect);
  for (double v : rect) {
    // NaN compares false with both limits, so without the finiteness test it would pass.
    if (!std::isfinite(v) || v < 0.0 || v > 1.0) {
      return region_ocr_error(RegionOcrError::kCropInvalid,
                              {{"rect", shown}, {"reason", "outside_page"}});
    }
  }
  // Equal edges count as empty: 0.2, 0.3, 0.2, 0.8 has no width.
  if (rect[2] <= rect[0] || rect[3] <= rect[1]) {
    return region_ocr_error(RegionOcrError::kCropInvalid, {{"rect", shown}, {"reason", "empty"}});
  }
  return std::nullopt;
}

std::string crop_argument(const std::array<double, 4>& rect) {
  std::string out;
  for (std::size_t i = 0; i < rect.size(); ++i) {
    char buf[64];
    // crop_refusal formats the numbers before it checks them, so huge values can arrive here;
    // snprintf cuts them to the buffer instead of overrunning it.
    std::snprintf(buf, sizeof buf, "%.5f", rect[i]);
    if (i) out.push_back(',');
    out += buf;
  }
  return out;
}

std::string ocr_engine_argument(const std::string& local_ocr) {
  return local_ocr == "off" ? "auto" : local_ocr;
}

std::vector<std::string> region_ocr_args(const std::filesystem::path& script,
                                         const std::filesystem::path& image,
                                         const RegionOcrRequest& req,
                                         const std::string& stored_direction,
                                         const std::string& local_ocr) {
  // The interpreter takes the first argument as the program to run. Name and value share one
  // argument, so a rotation of -90 cannot be mistaken for an option. A stored direction other than
  // "vertical_rl" is sent as "ltr".
  return {script.string(),
          "--image=" + image.string(),
          "--crop=" + crop_argument(req.norm_rect),
          "--rotation=" + std::to_string(req.rotation_deg),
          std::string("--direction=") + (stored_direction == "vertical_rl" ? "vertical_rl" : "ltr"),
          "--engine=" + ocr_engine_argument(local_ocr)};
}

namespace {

// A failure the script answered, as a refusal of its kind. A failure without a text or a kind is
// a reply with nothing to read.
common::Error script_refusal(const RegionOcrResult& r) {
  const std::string& kind = r.error_kind;
  if (kind == "not_installed") return region_ocr_error(RegionOcrError::kNotInstalled, {});
  if (kind == "no_crop_tool") return region_ocr_error(RegionOcrError::kNoCropTool, {});
  // The system's own text is preferred, then the script's message, then a fixed text, so the
  // refusal has a detail even for a reply of {}. Kinds not matched above, such as crop_failed, end
  // here too.
  std::string detail = !r.error_detail.empty() ? r.error_detail : r.error.value_or("");
  if (detail.empty()) detail = "ok=false";
  return region_ocr_error(RegionOcrError::kFailed, {{"detail", detail}});
}

}  // namespace

common::Result<RegionOcrResult> ocr_cropped_page_region(const RegionOcrContext& ctx,
                                                        const RegionOcrRequest& req) {
  if (auto refused = crop_refusal(req.norm_rect)) return *refused;
  auto page = pages::get_page_image_and_dir(ctx.db_path, req.case_id, req.page_id);
  if (!page) return page.failure();
  auto image = pages::resolve_vault_image_path(ctx.vault_root, page->image_rel_path);
  if (!image) return image.failure();
  const auto script =
      ctx.vault_root / "engines" / "vlm-scan-transcription" / "scripts" / "local_ocr.py";
  std::error_code ec;
  (void)std::filesystem::status(script, ec);
  // A path that cannot be examined is reported like a missing one; the error_code overloads return
  // such failures instead of throwing.
  if (ec || !std::filesystem::exists(script, ec))
    return region_ocr_error(RegionOcrError::kScriptMissing, {{"path", script.string()}});

  proc_util::Command cmd = proc_util::python_command(ctx.python);
  cmd.args = region_ocr_args(script, *image, req, page->reading_direction, ctx.local_ocr);
  cmd.cwd = ctx.vault_root;
  // With no input attached, a child that reads standard input gets end of file rather than
  // waiting. Output and error text have separate pipes, so warnings do not mix into the JSON.
  cmd.in = proc_util::Stdio::kNull;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;
  auto out = proc_util::run(cmd);
  if (!out) return common::with_words("调用本机离线 OCR 失败: ", out.failure());
  try {
    auto v = common::parse_json(state::trim_ws(state::utf8_lossy(out->out)));
    RegionOcrResult r = region_ocr_result_from(v);
    // An ok reply is returned even when its text is empty; finding no characters is not a failure
    // here.
    if (r.ok) return r;
    return script_refusal(r);
  } catch (const std::exception& e) {
    // A script that stops before answering leaves output that does not parse, so its error text is
    // added to the parser's message to show the cause.
    return sidecar::unreadable_reply(
        "解析本机 OCR 输出失败", std::string(e.what()) + " (" + state::utf8_lossy(out->err) + ")");
  }
}

}  // namespace ai
