// The repair that moves externally stored source files and page images into the vault.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "db/repairs.h"
#include "files/file_ops.h"
#include "state/text_util.h"

namespace db {

namespace fs = std::filesystem;

namespace {

// One raw_files row to move. The name and markdown path keep NULL apart from empty, while a NULL
// path or hash has already become an empty string in the query.
struct SourceRow {
  std::string id;
  std::string case_id;
  std::optional<std::string> file_name;
  std::string file_rel_path;
  std::string file_hash;
  std::optional<std::string> markdown_rel_path;
};

// The file path and hash belong to the page's source file, not to the page. The markdown path
// comes from the page's document and is absent when there is none.
struct PageRow {
  std::string id;
  std::int64_t seq_page_num = 0;
  std::string image_rel_path;
  std::string file_rel_path;
  std::string file_hash;
  std::optional<std::string> markdown_rel_path;
};

// A file that yields no digest counts as a mismatch. The comparison is exact, so letter case
// matters.
bool matches_digest(const fs::path& p, const std::string& digest) {
  auto h = files::sha256_file_hex(p);
  return h && *h == digest;
}

// The SQL must take the new value as ?1 and the row id as ?2. Failures are dropped; the row then
// keeps its old path and later runs select it again.
void update_row(Connection& conn, std::string_view sql, const std::string& value,
                const std::string& id) {
  auto st = conn.prepare(sql);
  if (!st) return;
  st->bind_all(value, id);
  (void)st->run();
}

// Finds a file whose content still matches the stored digest, copies it under copies_dir and only
// then changes the row. Every early return leaves the row's path as it was.
void heal_source_row(Connection& conn, const SourceRow& row, const fs::path& vault_root,
                     const fs::path& canonical_vault_root, const fs::path& copies_dir) {
  if (row.file_hash.size() < 16) return;
  // Both become path components below; a stored hash other than 64 lower-case hex digits
  // could never equal a computed digest anyway.
  if (!files::is_sha256_hex(row.file_hash) || !files::is_safe_case_id(row.case_id)) return;

  // Order is preference: the stored path first, then the input path found through the markdown
  // file.
  std::vector<fs::path> candidates;
  if (!row.file_rel_path.empty()) {
    fs::path stored(row.file_rel_path);
    candidates.push_back(stored.is_absolute() ? stored : vault_root / stored);
  }
  if (auto qa = files::read_qa_input_path(vault_root, row.markdown_rel_path))
    candidates.push_back(*qa);

  std::optional<fs::path> source;
  // The digest has to read the whole file, so it comes after the cheaper tests. The first match
  // wins.
  for (const fs::path& c : candidates) {
    if (common::is_plain_file(c) && !files::is_cloud_placeholder_path(c) &&
        matches_digest(c, row.file_hash)) {
      source = c;
      break;
    }
  }
  if (!source) return;

  std::string name;
  // A blank stored name falls back to the source's own file name, and that to "source_file" when
  // it is not valid UTF-8. The result is sanitized in either case because it becomes a path
  // component.
  if (row.file_name && !state::trim_ws(*row.file_name).empty()) {
    name = *row.file_name;
  } else {
    std::string own = source->filename().string();
    name = state::is_valid_utf8(own) ? own : "source_file";
  }
  name = files::sanitize_vault_filename(name);

  // The hash prefix keeps equally named files of one case apart: two different "scan.pdf" files
  // land in different folders unless their first 12 digits agree.
  fs::path target_dir = copies_dir / row.case_id / row.file_hash.substr(0, 12);
  std::error_code ec;
  fs::create_directories(target_dir, ec);
  if (ec) return;

  fs::path dest = target_dir / name;
  if (files::exists_no_follow(dest)) {
    // A file left by an earlier run is used only when it holds the expected content; anything
    // else there (a directory, a link, a short copy from an older version) is not trusted.
    std::error_code sec;
    // symlink_status describes a link itself, not its target, so a link here is not a regular file
    // and the row is left alone.
    fs::file_status st = fs::symlink_status(dest, sec);
    if (sec || !fs::is_regular_file(st)) return;
    // A matching file from an earlier run is reused without copying. On a mismatch the verified
    // source is copied to the same path.
    if (!matches_digest(dest, row.file_hash)) {
      if (!files::safe_copy_file_bytes(*source, dest)) return;
    }
  } else if (!files::safe_copy_file_bytes(*source, dest)) {
    return;
  }

  // When dest has no path relative to the vault, the copy stays on disk but the row keeps its
  // external path.
  if (auto rel = files::rel_posix_from_vault(dest, canonical_vault_root)) {
    update_row(conn, "UPDATE raw_files SET file_rel_path = ?1 WHERE id = ?2", *rel, row.id);
  }
}

// Leaves a page alone when its image already exists in the vault. Otherwise it looks for the
// source image, tries to place a copy in the document's "_pages" folder, and stores the path of
// whichever file it settled on.
void heal_page_row(Connection& conn, const PageRow& row, const fs::path& vault_root,
                   const fs::path& canonical_vault_root) {
  if (files::is_safe_relative(row.image_rel_path) &&
      common::is_plain_file(vault_root / row.image_rel_path)) {
    return;
  }

  std::optional<fs::path> image;
  if (files::is_safe_relative(row.file_rel_path)) {
    fs::path stored = vault_root / row.file_rel_path;
    if (common::is_plain_file(stored)) {
      std::error_code ec;
      // Links are resolved before the vault test, so a link inside the vault that leads outside it
      // does not qualify.
      fs::path canon = fs::canonical(stored, ec);
      if (!ec && files::rel_posix_from_vault(canon, canonical_vault_root)) image = canon;
    }
  }
  // This fallback path does not come from the source row, so its content must match the stored
  // digest. The stored path above is accepted without one.
  if (!image && row.file_hash.size() >= 16) {
    auto qa = files::read_qa_input_path(vault_root, row.markdown_rel_path);
    if (qa && common::is_plain_file(*qa) && matches_digest(*qa, row.file_hash)) image = *qa;
  }
  if (!image) return;

  // The extension is reduced to bare lower case for the test and the new name: ".JPG" becomes
  // "jpg". Other types are left unhealed.
  std::string ext = image->extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (!state::is_valid_utf8(ext)) ext.clear();
  ext = common::ascii_lower(ext);
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp") return;

  // The source image stays the choice if there is no usable markdown path, or if creating the
  // folder or copying fails.
  fs::path chosen = *image;
  if (row.markdown_rel_path && files::is_safe_relative(*row.markdown_rel_path)) {
    fs::path pages_dir = (vault_root / *row.markdown_rel_path).parent_path() / "_pages";
    std::error_code ec;
    fs::create_directories(pages_dir, ec);
    if (!ec) {
      char file_name[64];
      // Page 7 of a PNG gives "page-0007.png". Zero and negative numbers become page 1, and
      // numbers above 9999 simply use more digits.
      std::snprintf(file_name, sizeof file_name, "page-%04lld.",
                    static_cast<long long>(std::max<std::int64_t>(row.seq_page_num, 1)));
      fs::path dest = pages_dir / (std::string(file_name) + ext);
      if (files::exists_no_follow(dest) || files::safe_copy_file_bytes(*image, dest)) chosen = dest;
    }
  }

  if (auto rel = files::rel_posix_from_vault(chosen, canonical_vault_root)) {
    update_row(conn, "UPDATE pages SET image_rel_path = ?1 WHERE id = ?2", *rel, row.id);
  }
}

// Selects paths that start with "..", a slash, a backslash or a drive letter such as "C:". A
// healed row holds a vault-relative path and no longer matches. Rows are collected first, so no
// update runs while this query is being stepped.
std::vector<SourceRow> external_sources(Connection& conn) {
  std::vector<SourceRow> rows;
  auto st = conn.prepare(
      "SELECT rf.id, rf.case_id, rf.file_name, COALESCE(rf.file_rel_path, ''), "
      "COALESCE(rf.file_hash, ''), "
      "(SELECT d.markdown_rel_path FROM documents d WHERE d.raw_file_id = rf.id LIMIT 1) "
      "FROM raw_files rf "
      "WHERE rf.file_rel_path LIKE '..%' OR rf.file_rel_path LIKE '/%' "
      "OR rf.file_rel_path LIKE '\\%' OR rf.file_rel_path GLOB '[A-Za-z]:*'");
  if (!st) return rows;
  // An error ends the loop just as the last row does; rows read so far are still processed.
  while (true) {
    auto r = st->step();
    if (!r || !*r) break;
    rows.push_back({st->column_text(0), st->column_text(1), st->column_opt_text(2),
                    st->column_text(3), st->column_text(4), st->column_opt_text(5)});
  }
  return rows;
}

// Returns every page of an image source, healthy ones included, since only heal_page_row can test
// the disk. The left join keeps pages that have no document.
std::vector<PageRow> image_pages(Connection& conn) {
  std::vector<PageRow> rows;
  auto st = conn.prepare(
      "SELECT p.id, p.seq_page_num, COALESCE(p.image_rel_path, ''), "
      "COALESCE(rf.file_rel_path, ''), COALESCE(rf.file_hash, ''), d.markdown_rel_path "
      "FROM pages p JOIN raw_files rf ON rf.id = p.raw_file_id "
      "LEFT JOIN documents d ON d.id = p.doc_id "
      "WHERE rf.file_type = 'image'");
  if (!st) return rows;
  while (true) {
    auto r = st->step();
    if (!r || !*r) break;
    rows.push_back({st->column_text(0), st->column_int64(1), st->column_text(2), st->column_text(3),
                    st->column_text(4), st->column_opt_text(5)});
  }
  return rows;
}

}  // namespace

void heal_external_sources_and_page_images(Connection& conn, const fs::path& vault_root,
                                           const fs::path& canonical_vault_root,
                                           const fs::path& copies_dir) {
  for (const SourceRow& row : external_sources(conn)) {
    try {
      heal_source_row(conn, row, vault_root, canonical_vault_root, copies_dir);
    } catch (...) {
      // One row's failure never stops the pass.
    }
  }
  // This query must run after the source loop: an image source just moved into the vault is then
  // found through its updated file_rel_path.
  for (const PageRow& row : image_pages(conn)) {
    try {
      heal_page_row(conn, row, vault_root, canonical_vault_root);
    } catch (...) {
    }
  }
}

}  // namespace db
