/*
 * Finds a page's scan in the database, resolves its relative path inside the library folder and
 * delivers the picture as a data URL. The database look-up yields only the stored path and
 * direction; the file system is touched when that path is resolved against the library root.
 * Reading an image goes through that resolution first, so the file opened is the one that passed
 * the containment test. Refusals the interface words itself carry a PageImageError kind, while
 * format and read failures are plain text errors.
 */
#include "pages/page_image.h"
#include "common/text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/utf8.h"
#include "db/connection.h"
#include "db/row_reader.h"

namespace pages {
namespace {

namespace fs = std::filesystem;

// Standard base64 with padding: three bytes become 24 bits, cut into four 6-bit indexes. "Man"
// gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64_encode(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups, so the string need not grow: 4 bytes need (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise extend its
    // sign into the bits of its neighbours.
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One or two bytes are left here. The missing ones count as zero bits, and "=" stands for each
  // character that would carry no data.
  if (const std::size_t rest = in.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Whether `p` is `root` or lies below it, compared component by component.
bool is_inside(const fs::path& root, const fs::path& p) {
  // Whole components are compared, so "/data/lib2/a.png" is not inside "/data/lib", although the
  // plain strings share a prefix. Both paths must already be canonical, since ".." and links are
  // not resolved here.
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    // The end test has to come first, because `q` must not be dereferenced once `p` has run out of
    // components.
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

}  // namespace

std::string_view error_kind_name(PageImageError kind) {
  switch (kind) {
    case PageImageError::kRootUnreachable:
      return "pages.library_root_unreachable";
    case PageImageError::kAbsolutePath:
      return "pages.image_absolute_path";
    case PageImageError::kMissing:
      return "pages.image_missing";
    case PageImageError::kOutsideLibrary:
      return "pages.image_outside_library";
    case PageImageError::kNoImage:
      return "pages.no_image";
    case PageImageError::kPageNotFound:
      return "pages.page_not_found";
  }
  return "";
}

// Three of the texts quote a field ("detail", "path" or "page_id"); the others are fixed. The
// fields are moved into the error only after the text has been made.
common::Error page_image_error(PageImageError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case PageImageError::kRootUnreachable:
      text = "无法定位文献库根目录: " + common::error_field(fields, "detail");
      break;
    case PageImageError::kAbsolutePath:
      text = "拒绝访问绝对路径图像";
      break;
    case PageImageError::kMissing:
      text = "原件扫描图不存在: " + common::error_field(fields, "path");
      break;
    case PageImageError::kOutsideLibrary:
      text = "安全拦截：拒绝越界访问文献库目录外文件";
      break;
    case PageImageError::kNoImage:
      text = "此页没有原件扫描图（文本或录音的页面），无法框选识别";
      break;
    case PageImageError::kPageNotFound:
      text = "页面已不存在（可能已在另一个窗口中删除）: " + common::error_field(fields, "page_id");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

// The checks run from the text of the path to the file system: empty, absolute, root reachable,
// file present, file inside the root. A success is an existing canonical path, which may still be
// a directory.
common::Result<fs::path> resolve_vault_image_path(const fs::path& vault_root,
                                                  const std::string& rel_path) {
  const auto refuse = [&](PageImageError kind) {
    return page_image_error(kind, {{"path", rel_path}});
  };
  // An empty path names no picture (it would name the library folder itself).
  if (rel_path.empty()) return refuse(PageImageError::kNoImage);
  const fs::path rel(rel_path);
  // Joining a rooted path to the library folder would discard the folder, so it is refused before
  // the join. The second test also catches paths that have a root but are not absolute, such as
  // "/x" on Windows.
  if (rel.is_absolute() || rel.has_root_path()) return refuse(PageImageError::kAbsolutePath);
  std::error_code ec;
  const fs::path root = fs::canonical(vault_root, ec);
  if (ec)
    return page_image_error(PageImageError::kRootUnreachable,
                            {{"path", vault_root.string()}, {"detail", ec.message()}});
  // Resolves ".." and symbolic links, which is why containment is judged on this result and not on
  // the given text. It also fails when the file does not exist.
  const fs::path full = fs::canonical(root / rel, ec);
  if (ec) return refuse(PageImageError::kMissing);
  if (!is_inside(root, full)) return refuse(PageImageError::kOutsideLibrary);
  return full;
}

common::Result<std::string> read_image_as_data_url(const fs::path& vault_root,
                                                   const std::string& rel_path) {
  auto path = resolve_vault_image_path(vault_root, rel_path);
  if (!path) return path.failure();
  // Taken from the resolved path, so for a symbolic link the target's extension counts.
  std::string ext = path->extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // Bytes that are not valid UTF-8 are dropped, because the extension may be quoted in the error
  // text below.
  ext = common::utf8::is_valid(ext) ? common::ascii_lower(ext) : std::string();
  const char* mime = ext == "jpg" || ext == "jpeg" ? "image/jpeg"
                     : ext == "png"                ? "image/png"
                     : ext == "webp"               ? "image/webp"
                                                   : nullptr;
  if (mime == nullptr) return common::Error{"不支持的图像格式: ." + ext};
  std::error_code ec;
  // A directory may be called "x.png" and pass the extension test, so it is told apart before the
  // stream is opened.
  if (fs::is_directory(*path, ec)) {
    return common::Error{"读取图像失败: " +
                         std::make_error_code(std::errc::is_a_directory).message()};
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) return common::Error{std::string("读取图像失败: ") + std::strerror(errno)};
  // The whole file is held in memory, and its encoded form, about a third larger, is built beside
  // it.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return common::Error{std::string("读取图像失败: ") + std::strerror(errno)};
  return "data:" + std::string(mime) + ";base64," + base64_encode(bytes);
}

// Null columns are replaced within the query: a missing direction reads as "ltr", a missing path
// as empty. The direction is given as stored, without the layout overview that get_document_page
// also weighs.
common::Result<PageImage> get_page_image_and_dir(const fs::path& db_path,
                                                 const std::string& case_id,
                                                 const std::string& page_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto fail = [](const common::Error& why) {
    return common::with_words("查询页面原件路径失败: ", why);
  };
  auto st = conn->prepare(
      "SELECT COALESCE(image_rel_path, ''), COALESCE(reading_direction, 'ltr') FROM pages "
      "WHERE id = ?1 AND case_id = ?2");
  if (!st) return fail(st.failure());
  st->bind(1, page_id).bind(2, case_id);
  auto row = st->step();
  if (!row) return fail(row.failure());
  // A page that is gone is reported separately from a page that exists but has no picture.
  if (!*row) return page_image_error(PageImageError::kPageNotFound, {{"page_id", page_id}});
  db::RowReader r(*st);
  PageImage out{r.text(0), r.text(1)};
  if (!r.ok()) return fail(r.failure());
  // Trimming serves only this test; the path is returned exactly as stored.
  if (common::utf8::trim(out.image_rel_path).empty())
    return page_image_error(PageImageError::kNoImage, {{"page_id", page_id}});
  return out;
}

}  // namespace pages
