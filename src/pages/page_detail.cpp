/*
 * Assembles everything the reader shows for one page and writes the reader's transcript edit.
 * Reading goes from the document's page numbers to the page row, then to its blocks and
 * verification items, with the reading direction and source extension derived from stored text on
 * the way. An edit finds the block to change, compares it with the text the editor started from,
 * writes it in a transaction and then answers through the same read path, so both operations
 * return the same record. The JSON writers turn that record into keys, with null for absent
 * values.
 */
#include "pages/page_detail.h"

#include "db/cases.h"
#include "db/documents.h"

#include <array>

#include "common/changed_elsewhere.h"
#include "common/text.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "db/block_grams.h"
#include "db/cases.h"
#include "db/connection.h"
#include "db/documents.h"
#include "db/row_reader.h"
#include "platform/text_form.h"

namespace pages {
namespace {

// Upper bound on the verification items fetched for one page; further ones are not in the answer.
constexpr std::int64_t kPendingLimit = 100;

// Any verbatim section first, then by position on the page.
constexpr const char* kVerbatimOrder =
    "ORDER BY CASE WHEN section_key IN ('verbatim_text', 'verbatim_body') THEN 0 ELSE 1 END, "
    "block_index ASC";

// For columns that may hold something other than text: a null, a number or a blob reads as absent,
// and the page is still answered.
std::optional<std::string> loose_text(const db::Statement& st, int col) {
  if (st.column_type(col) != db::ColumnType::kText) return std::nullopt;
  return st.column_text(col);
}

// Scans forward because UTF-8 characters differ in length. `next` moves `i` past a character, so
// after each non-space `end` is the byte offset just behind it. For "ab \n" it becomes 1, then 2,
// and stays 2, which gives "ab"; text made only of spaces gives an empty view. The result points
// into `s` and must not outlive it.
std::string_view trim_end(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (!common::utf8::is_space(common::utf8::next(s, i))) end = i;
  }
  return s.substr(0, end);
}

// "blk_" and the first 12 hexadecimal digits of a fresh version-4 UUID.
std::string new_block_id() { return common::new_uuid_id("blk_", 12); }

// Reads the blocks in page order. One failed step or unreadable column refuses the whole list, so
// a caller never gets part of a page as if it were complete.
common::Result<std::vector<PageBlock>> read_blocks(db::Connection& conn,
                                                   const std::string& page_id) {
  auto st = conn.prepare(
      "SELECT id, block_index, section_key, block_type, content_text, content_markdown, bbox_x1, "
      "bbox_y1, bbox_x2, bbox_y2, timestamp_start_ms, timestamp_end_ms, note_json FROM blocks "
      "WHERE page_id = ?1 ORDER BY block_index ASC");
  if (!st) return st.failure();
  st->bind(1, page_id);
  std::vector<PageBlock> out;
  while (true) {
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) break;
    db::RowReader r(*st);
    PageBlock b;
    b.block_id = r.text(0);
    b.block_index = r.int64(1);
    b.section_key = r.opt_text(2);
    b.block_type = r.text(3);
    b.content_text = r.text(4);
    // Needs `content_text` to be set already, since that is the fallback.
    b.content_markdown = r.opt_text(5).value_or(b.content_text);
    b.bbox = db::read_bbox(r, *st, 6);
    b.timestamp_start_ms = r.opt_int64(10);
    b.timestamp_end_ms = r.opt_int64(11);
    if (auto note = r.opt_text(12)) {
      // Parsed with exceptions switched off: malformed text yields a discarded value, which is not
      // an object. Such a note, like a valid array or number, is left out while the block itself
      // is kept.
      common::Json j = common::Json::parse(*note, nullptr, false);
      if (j.is_object()) b.note = std::move(j);
    }
    // Tested once after all columns are read and before the block is added, so a half-read block
    // does not enter the list.
    if (!r.ok()) return r.failure();
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

// Has no default case, so a compiler that checks enum switches can point out a new kind without a
// name. The final return serves only values outside the enum.
std::string_view error_kind_name(PageError kind) {
  switch (kind) {
    case PageError::kNoPages:
      return "pages.no_pages";
    case PageError::kEmptyText:
      return "pages.empty_text";
  }
  return "";
}

// The text is made before `fields` is moved into the error; the order matters because kNoPages
// reads "doc_id" from it.
common::Error page_error(PageError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case PageError::kNoPages:
      text = "文献 " + common::error_field(fields, "doc_id") + " 暂无页面数据";
      break;
    case PageError::kEmptyText:
      text = "识别文本为空，未执行写入";
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::OJson to_json(const PageBlock& b) {
  common::OJson j = common::OJson::object();
  j["block_id"] = b.block_id;
  j["block_index"] = b.block_index;
  j["section_key"] = common::or_null(b.section_key);
  j["block_type"] = b.block_type;
  j["content_text"] = b.content_text;
  j["content_markdown"] = b.content_markdown;
  j["bbox"] = b.bbox ? db::to_json(*b.bbox) : common::OJson(nullptr);
  j["timestamp_start_ms"] = common::or_null(b.timestamp_start_ms);
  j["timestamp_end_ms"] = common::or_null(b.timestamp_end_ms);
  // The note is held in a different JSON type from the output, so it crosses over as serialised
  // text and is parsed again.
  j["note"] = b.note ? common::OJson::parse(b.note->dump()) : common::OJson(nullptr);
  return j;
}

// Every key is written even when its value is absent, so the interface can rely on a fixed set.
// Blocks keep the order in which they were read.
common::OJson to_json(const PageDetail& p) {
  common::OJson j = common::OJson::object();
  j["case_id"] = p.case_id;
  j["doc_id"] = p.doc_id;
  j["doc_title"] = p.doc_title;
  j["doc_type"] = common::or_null(p.doc_type);
  j["page_id"] = p.page_id;
  j["seq_page_num"] = p.seq_page_num;
  j["total_doc_pages"] = p.total_doc_pages;
  j["page_numbers_in_doc"] = p.page_numbers_in_doc;
  j["printed_page_label"] = common::or_null(p.printed_page_label);
  j["overprint_num"] = common::or_null(p.overprint_num);
  j["image_rel_path"] = p.image_rel_path;
  j["width"] = p.width;
  j["height"] = p.height;
  j["orientation"] = p.orientation;
  j["reading_direction"] = p.reading_direction;
  j["source_file_name"] = common::or_null(p.source_file_name);
  j["source_file_rel_path"] = common::or_null(p.source_file_rel_path);
  j["source_ext"] = common::or_null(p.source_ext);
  common::OJson blocks = common::OJson::array();
  for (const auto& b : p.blocks) blocks.push_back(to_json(b));
  j["blocks"] = std::move(blocks);
  common::OJson pending = common::OJson::array();
  for (const auto& v : p.pending_verifications) pending.push_back(db::to_json(v));
  j["pending_verifications"] = std::move(pending);
  return j;
}

// Only a stored "vertical_rl" settles the matter by itself. Any other stored value, "ltr"
// included, still lets the layout overview decide.
std::string decide_reading_direction(const std::optional<std::string>& stored,
                                     const std::optional<std::string>& layout_overview) {
  if (stored && common::utf8::trim(*stored) == "vertical_rl") return "vertical_rl";
  // Words for parts of a page such as seals, headers and binding margins. An overview that
  // mentions one may be describing vertical writing in that part alone, so it does not count as
  // proof for the whole page.
  static const char* kMarginWords[] = {"装订线", "印章", "公章", "骑缝章", "页边",
                                       "侧边",   "页眉", "页脚", "局部"};
  static const char* kVerticalWords[] = {"全文竖排", "通篇竖排", "正文竖排", "整体竖排", "竖排古籍",
                                         "縦書",     "縦組",     "右開き",   "右起"};
  // An absent overview becomes empty text, contains none of the phrases and so ends as "ltr".
  const std::string text = layout_overview.value_or("");
  bool vertical = false;
  for (const char* w : kVerticalWords) vertical = vertical || text.find(w) != std::string::npos;
  if (!vertical) return "ltr";
  // Margin words outweigh the vertical phrase: "全文竖排" alone gives "vertical_rl", but "全文竖排，右下有印章"
  // gives "ltr".
  for (const char* w : kMarginWords) {
    if (text.find(w) != std::string::npos) return "ltr";
  }
  return "vertical_rl";
}

// The relative path is consulted only when there is no file name at all; a file name without an
// extension gives none even if the path has one. "scans/A.PDF" gives "pdf".
std::optional<std::string> source_extension(const std::optional<std::string>& file_name,
                                            const std::optional<std::string>& rel_path) {
  const std::optional<std::string>& from = file_name ? file_name : rel_path;
  if (!from) return std::nullopt;
  std::string_view name(*from);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file rather than an extension, so ".profile" has none. A
  // name such as "scan." passes here and is caught by the empty test below.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(common::utf8::trim(name.substr(dot + 1)));
  for (char& c : ext) {
    // Lowers ASCII letters only and leaves the bytes of other characters as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext.empty()) return std::nullopt;
  return ext;
}

// The number list is read first because it decides which page is answered; the page row, its
// blocks and its verification items are then fetched for that page. A failure at any stage ends
// the call without a partial record.
common::Result<PageDetail> get_document_page(const std::filesystem::path& db_path,
                                             const std::string& case_id, const std::string& doc_id,
                                             std::int64_t seq_page_num) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();

  PageDetail p;
  p.case_id = case_id;
  p.doc_id = doc_id;
  {
    // Pages without a number cannot be asked for; they are left out of the list.
    auto st = conn->prepare(
        "SELECT seq_page_num FROM pages WHERE case_id = ?1 AND doc_id = ?2 "
        "AND seq_page_num IS NOT NULL ORDER BY seq_page_num ASC");
    if (!st) return st.failure();
    st->bind(1, case_id).bind(2, doc_id);
    while (true) {
      auto more = st->step();
      if (!more) return more.failure();
      if (!*more) break;
      db::RowReader r(*st);
      const std::int64_t n = r.int64(0);
      if (!r.ok()) return r.failure();
      p.page_numbers_in_doc.push_back(n);
    }
  }
  if (p.page_numbers_in_doc.empty()) {
    // A document or project deleted meanwhile (in another window) is said so, not taken for a
    // document still without pages.
    auto doc = conn->prepare("SELECT 1 FROM documents WHERE id = ?1 AND case_id = ?2");
    if (!doc) return doc.failure();
    doc->bind(1, doc_id).bind(2, case_id);
    auto found = doc->step();
    if (!found) return found.failure();
    if (!*found) {
      // The project is looked up only once the document is known to be gone, to name the larger
      // loss when both have vanished.
      auto project = conn->prepare("SELECT 1 FROM cases WHERE id = ?1");
      if (!project) return project.failure();
      project->bind(1, case_id);
      auto there = project->step();
      if (!there) return there.failure();
      if (!*there) return db::case_error(db::CaseError::kNotFound, {{"id", case_id}});
      return db::document_error(db::DocumentError::kNotFound, {{"doc_id", doc_id}});
    }
    return page_error(PageError::kNoPages, {{"doc_id", doc_id}});
  }
  p.total_doc_pages = static_cast<std::int64_t>(p.page_numbers_in_doc.size());
  // Starts from the first page and moves only on an exact match. With pages 2, 3 and 5, asking for
  // 5 answers 5, while asking for 4 answers 2.
  p.seq_page_num = p.page_numbers_in_doc.front();
  for (auto n : p.page_numbers_in_doc) {
    if (n == seq_page_num) p.seq_page_num = n;
  }

  std::optional<std::string> stored_direction, layout_overview;
  {
    // The page query needs its document but not a source file: the LEFT JOIN keeps a page that has
    // none. When both name a source file, COALESCE takes the document's before the page's.
    auto fail = [](const common::Error& why) { return common::with_words("读取页面失败: ", why); };
    auto st = conn->prepare(
        "SELECT p.id, d.doc_title, d.doc_type, p.printed_page_label, p.overprint_num, "
        "p.image_rel_path, p.width, p.height, p.orientation, p.reading_direction, "
        "p.layout_overview, r.file_name, r.file_rel_path FROM pages p "
        "JOIN documents d ON d.id = p.doc_id "
        "LEFT JOIN raw_files r ON r.id = COALESCE(d.raw_file_id, p.raw_file_id) "
        "WHERE p.case_id = ?1 AND p.doc_id = ?2 AND p.seq_page_num = ?3 LIMIT 1");
    if (!st) return fail(st.failure());
    st->bind(1, case_id).bind(2, doc_id).bind(3, p.seq_page_num);
    if (auto row = st->step_row(); !row) return fail(row.failure());
    db::RowReader r(*st);
    p.page_id = r.text(0);
    p.doc_title = r.text(1);
    p.doc_type = r.opt_text(2);
    p.printed_page_label = r.opt_text(3);
    p.overprint_num = r.opt_text(4);
    p.image_rel_path = r.text(5);
    p.width = r.int64(6);
    p.height = r.int64(7);
    p.orientation = r.int64(8);
    // Covers the strictly read columns above. The four below are read leniently, so an odd value
    // there counts as absent and does not refuse the page.
    if (!r.ok()) return fail(r.failure());
    stored_direction = loose_text(*st, 9);
    layout_overview = loose_text(*st, 10);
    p.source_file_name = loose_text(*st, 11);
    p.source_file_rel_path = loose_text(*st, 12);
  }
  // Both derivations need the raw columns read above, and neither result is written back to the
  // database.
  p.source_ext = source_extension(p.source_file_name, p.source_file_rel_path);
  p.reading_direction = decide_reading_direction(stored_direction, layout_overview);

  auto blocks = read_blocks(*conn, p.page_id);
  if (!blocks) return blocks.failure();
  p.blocks = std::move(*blocks);

  // Asks for items of every status, narrowed to this document and page.
  auto pending = db::query_pending_internal(
      *conn, case_id, {.status = std::string("all"), .doc_id = doc_id, .page_id = p.page_id},
      kPendingLimit);
  if (!pending) return pending.failure();
  p.pending_verifications = std::move(*pending);
  return p;
}

// Works in the order validate, locate the page, pick the block, compare, write, commit, read back.
// Each refusal returns before the commit.
common::Result<PageDetail> update_page_verbatim_block(const std::filesystem::path& db_path,
                                                      const VerbatimEdit& edit) {
  // The names bind by position, so they must follow the member order of VerbatimEdit. Swapping two
  // string members there would still compile and would silently swap their meaning here.
  const auto& [case_id, page_id, mode, text_arg, base_text] = edit;
  // Stored in NFC, as imported text is.
  const std::string text = platform::to_nfc(common::utf8::trim(text_arg));
  // Tested before the database is opened, so a blank text costs no transaction and cannot erase a
  // block in replace mode.
  if (text.empty()) return page_error(PageError::kEmptyText);
  std::string doc_id;
  std::int64_t seq_page_num = 0;
  {
    // This scope ends the transaction and its connection before the page is read again through a
    // connection of its own.
    auto conn = db::open_conn(db_path);
    if (!conn) return conn.failure();
    // Begun before the block is looked up, so that the comparison with `base_text` and the write
    // rest on the same state.
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return common::with_words("写入页面正文块失败: ", tx.failure());

    std::optional<std::string> raw_file_id;
    {
      auto fail = [](const common::Error& why) {
        return common::with_words("未找到目标页面: ", why);
      };
      auto st = conn->prepare(
          "SELECT doc_id, raw_file_id, seq_page_num FROM pages WHERE id = ?1 AND case_id = ?2");
      if (!st) return fail(st.failure());
      st->bind(1, page_id).bind(2, case_id);
      if (auto row = st->step_row(); !row) return fail(row.failure());
      db::RowReader r(*st);
      // Document, source file and page number come from the page row and not from the caller; a
      // new block is filed under them and the final read uses them.
      doc_id = r.text(0);
      raw_file_id = r.opt_text(1);
      seq_page_num = r.int64(2);
      if (!r.ok()) return fail(r.failure());
    }

    struct Verbatim {
      std::string id;
      std::string text;
      std::optional<std::string> markdown;
    };
    // Remains empty when the page has no block, which leads to the insert further down.
    std::optional<Verbatim> block;
    {
      // Takes the first block in verbatim order. On a page without a verbatim section this is the
      // block with the lowest index, whatever its section.
      auto st = conn->prepare(std::string("SELECT id, content_text, content_markdown FROM blocks "
                                          "WHERE page_id = ?1 AND case_id = ?2 ") +
                              kVerbatimOrder + " LIMIT 1");
      if (st) {
        st->bind(1, page_id).bind(2, case_id);
        auto more = st->step();
        if (more && *more && st->column_type(0) == db::ColumnType::kText) {
          block = Verbatim{st->column_text(0), loose_text(*st, 1).value_or(""), loose_text(*st, 2)};
        }
      }
    }

    // Both sides are trimmed, so a difference in surrounding whitespace is no conflict. A missing
    // block reads as empty: an edit based on "" goes through, one based on "abc" is refused.
    // Without `base_text` no comparison is made.
    if (base_text) {
      const std::string_view was = common::utf8::trim(*base_text);
      const std::string_view now = block ? common::utf8::trim(block->text) : std::string_view();
      if (was != now) return common::changed_elsewhere("page", "text");
    }

    if (block) {
      const std::string_view old_text = common::utf8::trim(block->text);
      // A block that is blank or reads just "无" holds no transcript worth keeping, so the new text
      // takes its place even when the mode asks to append.
      const bool replace =
          common::ascii_iequals(mode, "replace") || old_text.empty() || old_text == "无";
      std::string new_text, new_markdown;
      if (replace) {
        new_text = new_markdown = text;
      } else {
        // A block without Markdown shows its text as Markdown; the appended Markdown keeps it.
        const std::string& md_base = block->markdown && !common::utf8::is_blank(*block->markdown)
                                         ? *block->markdown
                                         : block->text;
        // Trailing space is cut before the blank line is added, so repeated appends do not pile up
        // empty lines: "甲 \n" with "乙" becomes "甲\n\n乙". Leading space of the old text stays.
        new_text = std::string(trim_end(block->text)) + "\n\n" + text;
        new_markdown = std::string(trim_end(md_base)) + "\n\n" + text;
      }
      // Runs inside the transaction and takes the combined text, not just the appended part, so
      // that search text and block content agree.
      db::give_search_text(*conn, block->id, new_text);
      auto done = conn->execute(
          "UPDATE blocks SET content_text = ?1, content_markdown = ?2 WHERE id = ?3 AND case_id = "
          "?4",
          new_text, new_markdown, block->id, case_id);
      if (!done) return common::with_words("写入页面正文块失败: ", done.failure());
      (void)conn->execute("DELETE FROM page_block_translations WHERE block_id = ?1", block->id);
    } else {
      // The id is made first because the search text and the row must both carry it.
      const std::string id = new_block_id();
      db::give_search_text(*conn, id, text);
      // The new block gets the section key that kVerbatimOrder puts first, so the next edit finds
      // it again. Parameter ?6 is used twice, which makes the Markdown equal to the text.
      auto done = conn->execute(
          "INSERT INTO blocks (id, raw_file_id, page_id, doc_id, case_id, block_index, "
          "section_key, block_type, content_text, content_markdown) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 1, 'verbatim_text', 'paragraph', ?6, ?6)",
          id, raw_file_id, page_id, doc_id, case_id, text);
      if (!done) return common::with_words("新建页面正文块失败: ", done.failure());
    }
    // Comes after either branch has written its row, when search text that belonged only to the
    // replaced content is no longer in use.
    db::drop_unused_search_text(*conn);
    if (auto st = tx->commit(); !st)
      return common::with_words("写入页面正文块失败: ", st.failure());
  }
  // Read after the commit, so the answer shows what is stored and not what was meant to be stored.
  return get_document_page(db_path, case_id, doc_id, seq_page_num);
}

}  // namespace pages
