// Page scan images: the one place that turns a stored image path (relative to the vault root)
// into a file on disk, and the data: URL the reader shows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace pages {

// The kinds of the refusals of a stored image path, which the interface words; each names the
// path as stored in "path" (the library's root, for kRootUnreachable, with the OS's words in
// "detail").
enum class PageImageError {
  kRootUnreachable,  // the library's root folder cannot be resolved
  kAbsolutePath,     // a rooted path (nothing is touched)
  kMissing,          // no file there
  kOutsideLibrary,   // the file lies outside the library once links and ".." are resolved
  kNoImage,          // the page was stored without a picture (a text or a recording's page)
  kPageNotFound,     // no such page in the project (deleted, or another project's)
};
std::string_view error_kind_name(PageImageError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error page_image_error(PageImageError kind, common::ErrorFields fields);

// The canonical path of the image, which must lie inside the canonical vault root once links
// and ".." are resolved. Errors: pages.image_absolute_path ("拒绝访问绝对路径图像"),
// pages.library_root_unreachable ("无法定位文献库根目录: {detail}"), pages.image_missing
// ("原件扫描图不存在: {path as given}"), pages.image_outside_library
// ("安全拦截：拒绝越界访问文献库目录外文件").
common::Result<std::filesystem::path> resolve_vault_image_path(
    const std::filesystem::path& vault_root, const std::string& rel_path);

// "data:{mime};base64,{bytes}" for a .jpg, .jpeg, .png or .webp file (by the resolved file's
// extension). Further errors: "不支持的图像格式: .{ext}", "读取图像失败: {}".
common::Result<std::string> read_image_as_data_url(const std::filesystem::path& vault_root,
                                                   const std::string& rel_path);

struct PageImage {
  std::string image_rel_path;
  std::string reading_direction;  // as stored; "ltr" when NULL
};

// The page's stored image path and reading direction. Errors: pages.page_not_found (field
// page_id) when the project holds no such page, pages.no_image (field page_id) when the page was
// stored without a picture, "查询页面原件路径失败: {}" when the database cannot be read.
common::Result<PageImage> get_page_image_and_dir(const std::filesystem::path& db_path,
                                                 const std::string& case_id,
                                                 const std::string& page_id);

}  // namespace pages
