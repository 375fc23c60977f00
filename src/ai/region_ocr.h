// Offline OCR of a region drawn on a page scan: the runtime's local_ocr.py reads the page image
// with the rectangle, the reader's rotation, the page's stored reading direction and the OCR
// engine of the settings, and answers one JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace ai {

struct RegionOcrRequest {
  std::string case_id;
  std::string page_id;
  std::array<double, 4> norm_rect{};  // x1, y1, x2, y2 as fractions of the image
  std::int32_t rotation_deg = 0;
};

struct RegionOcrResult {
  bool ok = false;
  std::string engine = "none";
  std::string text;
  double mean_confidence = 0.0;
  std::uint64_t char_count = 0;
  std::optional<std::string> error;
  // A failure's kind as the script names it (not_installed, image_missing, crop_invalid,
  // no_crop_tool, crop_failed, failed) and the system's own text; not part of the answer.
  std::string error_kind;
  std::string error_detail;
};

common::Result<RegionOcrRequest> read_region_ocr_request(const common::Json& v);
common::OJson to_json(const RegionOcrResult& r);
// Lenient: each member of the right type is taken, anything else keeps its default.
RegionOcrResult region_ocr_result_from(const common::Json& v);

// What the OCR needs of the application state, copied before the work leaves for the pool.
struct RegionOcrContext {
  std::filesystem::path vault_root;
  std::filesystem::path db_path;
  std::filesystem::path python;
  std::string local_ocr;  // the settings' engine choice
};

// The kinds of region OCR's own refusals, which the interface words.
enum class RegionOcrError {
  kCropInvalid,    // fields "rect" (the four numbers as sent), "reason": outside_page | empty
  kScriptMissing,  // field "path": the local OCR script is not where the install puts it
  kNotInstalled,   // no OCR engine (tesseract) on this computer
  kNoCropTool,     // no image tool (ImageMagick) to cut the region out
  kFailed,         // field "detail": the OCR or the cutting failed (the system's text)
};
std::string_view error_kind_name(RegionOcrError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error region_ocr_error(RegionOcrError kind, common::ErrorFields fields);

// The refusal of a rectangle that is not a region of the page: a corner outside 0..1 (or not a
// finite number), or a second corner not to the right of and below the first. None for a good
// one. Checked before anything is read or started.
std::optional<common::Error> crop_refusal(const std::array<double, 4>& rect);

// "0.10000,0.25000,0.50000,1.00000"
std::string crop_argument(const std::array<double, 4>& rect);
// "auto" for "off", else the choice unchanged.
std::string ocr_engine_argument(const std::string& local_ocr);
std::vector<std::string> region_ocr_args(const std::filesystem::path& script,
                                         const std::filesystem::path& image,
                                         const RegionOcrRequest& req,
                                         const std::string& stored_direction,
                                         const std::string& local_ocr);

// Errors: the crop's refusal (crop_refusal), the page lookup's (pages.page_not_found,
// pages.no_image for a page stored without a picture) and the image path check's,
// "未找到本机离线 OCR 脚本: {path}", "调用本机离线 OCR 失败: …",
// "解析本机 OCR 输出失败: {error} ({standard error})", and the script's own failures as refusals of
// their kind (ai.ocr_not_installed, ai.ocr_no_crop_tool, ai.ocr_failed), never as an answer.
common::Result<RegionOcrResult> ocr_cropped_page_region(const RegionOcrContext& ctx,
                                                        const RegionOcrRequest& req);

}  // namespace ai
