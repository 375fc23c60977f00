// One page of a document as the reader receives it (identity, numbering, scan image, reading
// direction, transcript blocks, verification items), and the reader's one transcript edit:
// writing text into the page's verbatim block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/bbox.h"
#include "db/pending_verifications.h"

namespace pages {

struct PageBlock {
  std::string block_id;
  std::int64_t block_index = 0;
  std::optional<std::string> section_key;
  std::string block_type;
  std::string content_text;
  std::string content_markdown;  // the text when no Markdown is stored
  std::optional<db::BBox> bbox;
  std::optional<std::int64_t> timestamp_start_ms;
  std::optional<std::int64_t> timestamp_end_ms;
  // On a block of type "placeholder" (a stand-in text where the page's content could not be had):
  // {"kind": "untranscribed", "cause", "source"}, which the interface words.
  std::optional<common::Json> note;
};

struct PageDetail {
  std::string case_id;
  std::string doc_id;
  std::string doc_title;
  std::optional<std::string> doc_type;
  std::string page_id;
  std::int64_t seq_page_num = 0;  // the page actually answered
  std::int64_t total_doc_pages = 0;
  std::vector<std::int64_t> page_numbers_in_doc;
  std::optional<std::string> printed_page_label;
  std::optional<std::string> overprint_num;
  std::string image_rel_path;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t orientation = 0;
  std::string reading_direction;  // "ltr" or "vertical_rl"
  std::optional<std::string> source_file_name;
  std::optional<std::string> source_file_rel_path;
  std::optional<std::string> source_ext;
  std::vector<PageBlock> blocks;
  std::vector<db::PendingItem> pending_verifications;
};

common::OJson to_json(const PageBlock& b);
common::OJson to_json(const PageDetail& p);

// "vertical_rl" when the stored direction, trimmed, is exactly that, or when the layout
// overview names a whole-page vertical layout and no margin feature; else "ltr".
std::string decide_reading_direction(const std::optional<std::string>& stored,
                                     const std::optional<std::string>& layout_overview);
// The lower-case extension of the file name (else of the relative path), or none.
std::optional<std::string> source_extension(const std::optional<std::string>& file_name,
                                            const std::optional<std::string>& rel_path);

// The kinds of the page operations' refusals the interface words itself.
enum class PageError {
  kNoPages,    // field "doc_id": the document has no page yet
  kEmptyText,  // a recognised text that is blank once trimmed: nothing was written
};
std::string_view error_kind_name(PageError kind);
// The refusal of `kind`, its Chinese text made from `fields`.
common::Error page_error(PageError kind, common::ErrorFields fields = {});

// The page with that number, or the document's first page when it has no such number. Errors:
// kNoPages ("文献 {} 暂无页面数据"), "读取页面失败: {}", the database's text.
common::Result<PageDetail> get_document_page(const std::filesystem::path& db_path,
                                             const std::string& case_id, const std::string& doc_id,
                                             std::int64_t seq_page_num);

// Replaces (mode "replace" in any letter case, or an empty or "无" block) or appends to the
// page's verbatim block, creating it when the page has no block, drops the block's cached
// translations, and answers the page afresh. Errors: kEmptyText ("识别文本为空，未执行写入"),
// "未找到目标页面: {}", "写入页面正文块失败: {}", "新建页面正文块失败: {}".
// `base_text`, when given, is the block's text the edit was made from: a block that reads
// otherwise now (another window changed it) is left as it is and the edit is refused as
// "edits.changed_elsewhere"; the look-up and the write are one writer's transaction.
struct VerbatimEdit {
  std::string case_id{};
  std::string page_id{};
  std::string mode{};
  std::string text{};
  std::optional<std::string> base_text{};
};
common::Result<PageDetail> update_page_verbatim_block(const std::filesystem::path& db_path,
                                                      const VerbatimEdit& edit);

}  // namespace pages
