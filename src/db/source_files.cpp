/*
 * Turns a document's database record into a path on disk by trying a ranked list of guesses. The
 * record is read first, on a connection that closes before the folders are searched, and it
 * supplies both the candidate paths and the folders an answer may lie in. These two lists are
 * built separately: a candidate counts only when it is a regular file whose canonical path is
 * inside one of those folders. The other public function needs no database and applies the same
 * containment test to a single vault-relative path.
 */
#include "db/source_files.h"
#include "common/text.h"

#include <optional>
#include <system_error>
#include <vector>

#include "db/connection.h"
#include "db/documents.h"
#include "files/file_ops.h"
#include "files/folder_safety.h"
#include "state/text_util.h"

namespace db {
namespace {

namespace fs = std::filesystem;

struct SourceRecord {
  std::string file_name;
  std::string stored_path;
  std::string file_hash;
  std::optional<std::string> transcript_path;
  std::optional<std::string> source_dir;
  std::optional<std::string> filing_dir;
  std::optional<std::string> mirror_dir;
};

// The raw file is the document's own or, failing that, one taken from any of its pages. The LEFT
// JOIN keeps a document that has neither; its title then stands in for the file name, with "" for
// path and hash.
constexpr const char* kSourceRecordSql =
    "SELECT COALESCE(rf.file_name, d.doc_title), COALESCE(rf.file_rel_path, ''), "
    "COALESCE(rf.file_hash, ''), d.markdown_rel_path, c.source_dir, c.filing_dir, "
    "c.local_mirror_dir "
    "FROM documents d JOIN cases c ON c.id = d.case_id "
    "LEFT JOIN raw_files rf ON rf.id = COALESCE(d.raw_file_id, "
    "(SELECT p.raw_file_id FROM pages p WHERE p.doc_id = d.id LIMIT 1)) "
    "WHERE d.case_id = ?1 AND d.id = ?2";

std::string trimmed(const std::optional<std::string>& v) {
  return v ? state::trim_ws(*v) : std::string();
}

// Roots are stored in canonical form because candidates are compared by canonical path. A folder
// that cannot be resolved is left out, so nothing is accepted on its account.
void add_root(std::vector<fs::path>& roots, const fs::path& p) {
  auto c = common::canonical_or_none(p);
  if (!c) return;
  for (const auto& r : roots)
    if (r == *c) return;
  roots.push_back(*c);
}

// A blank folder, or one that is_dir_safely_online turns down, adds no root. Candidates under it
// can then pass only through another root.
void add_project_root(std::vector<fs::path>& roots, const std::optional<std::string>& dir) {
  std::string t = trimmed(dir);
  if (t.empty() || !files::is_dir_safely_online(t)) return;
  add_root(roots, t);
}

bool is_dir_plain(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The error_code overload turns a failed lookup into false instead of an exception, so an
// unreadable candidate is simply passed over.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

// The extension of a name's final component: the text after the last dot, unless that dot
// starts the name.
std::string ext_of(const std::string& name) {
  std::string base = name;
  auto slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  // "a/Report.PDF" gives "pdf" and "x.tar.gz" gives "gz", while ".profile" and "name." give "".
  // The slash is cut first so that a dot in a folder name is not taken for the extension's.
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = base.substr(dot + 1);
  if (!state::is_valid_utf8(ext)) return {};
  // Only ASCII letters are lowered; the bytes of other characters stay as they are.
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return ext;
}

common::Result<SourceRecord> read_record(Connection& conn, const std::string& case_id,
                                         const std::string& doc_id) {
  auto fail = [](const common::Error& why) {
    return common::with_words("无法查询文献原件记录: ", why);
  };
  auto st = conn.prepare(kSourceRecordSql);
  if (!st) return fail(st.failure());
  st->bind(1, case_id).bind(2, doc_id);
  // step_row makes a missing row an error, so an unknown document, or one of another case, ends
  // here.
  if (auto row = st->step_row(); !row) return fail(row.failure());
  // The first three fields are plain strings and cannot hold a NULL. The query already turns a
  // NULL path or hash into "", so this catches a document with neither a file name nor a title.
  for (int i = 0; i < 3; ++i)
    if (st->column_is_null(i))
      return fail(common::Error{"Invalid column type Null at index: " + std::to_string(i)});
  SourceRecord r;
  r.file_name = st->column_text(0);
  r.stored_path = st->column_text(1);
  r.file_hash = st->column_text(2);
  r.transcript_path = st->column_opt_text(3);
  r.source_dir = st->column_opt_text(4);
  r.filing_dir = st->column_opt_text(5);
  r.mirror_dir = st->column_opt_text(6);
  return r;
}

// Lists the places to look, best first. Entries may repeat, may not exist and may point outside
// the project; the caller tests each one, so only the order matters here.
std::vector<fs::path> candidates(const SourceRecord& r, const fs::path& db_path,
                                 const fs::path& vault_root, const std::string& case_id) {
  std::vector<fs::path> out;
  const std::string name_trim = state::trim_ws(r.file_name);
  const std::string stored = state::trim_ws(r.stored_path);

  // 1. The offline mirror: the same place under the mirror, then the bare name.
  const std::string mirror = trimmed(r.mirror_dir);
  if (!mirror.empty() && is_dir_plain(mirror)) {
    const std::string source = trimmed(r.source_dir);
    if (!stored.empty() && !source.empty()) {
      std::string sp = common::forward_slashes(stored);
      std::string prefix = common::forward_slashes(source);
      while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
      // Ending the prefix in exactly one slash makes it match whole folder names: with source
      // "/data/src/", the stored "/data/src/a/b.pdf" leaves "a/b.pdf", and "/data/src2/b.pdf" does
      // not match.
      prefix += '/';
      if (sp.compare(0, prefix.size(), prefix) == 0) {
        // Leading slashes must go, since joining a path to an absolute one discards the left side
        // and the mirror folder would be lost.
        std::string rest = sp.substr(prefix.size());
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        if (!rest.empty()) out.push_back(fs::path(mirror) / rest);
      }
    }
    if (!name_trim.empty()) out.push_back(fs::path(mirror) / r.file_name);
  }

  // 2. The stored path.
  if (!stored.empty()) {
    // A relative stored path is taken from the vault root.
    fs::path p = fs::path(stored).is_absolute() ? fs::path(stored) : vault_root / stored;
    if (p.has_parent_path() && files::is_dir_safely_online(p.parent_path())) out.push_back(p);
  }

  // 3. The vault copy: <db folder>/sources/<case>/<hash[:12]>/. The case id becomes a path
  // component only when it has the form of one.
  if (r.file_hash.size() >= 12 && files::is_safe_case_id(case_id)) {
    fs::path base = db_path.has_parent_path() ? db_path.parent_path() : vault_root;
    fs::path d = base / "sources" / case_id / r.file_hash.substr(0, 12);
    // The twelve characters become a folder name, so a separator or dot among them rules the vault
    // copy out; this keeps the folder a single level and never "..".
    bool hash_ok = r.file_hash.substr(0, 12).find_first_of("/\\.") == std::string::npos;
    if (hash_ok) {
      if (!name_trim.empty()) {
        // The recorded name is tried before its sanitized form, and both before whatever else the
        // folder holds.
        out.push_back(d / r.file_name);
        out.push_back(d / files::sanitize_vault_filename(r.file_name));
      }
      std::error_code ec;
      fs::directory_iterator it(d, ec);
      if (!ec) {
        // Any regular file in the folder serves as a last resort, in the order the system lists
        // them. A missing folder sets ec above and skips the loop.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          if (ec) break;
          std::error_code fe;
          if (it->is_regular_file(fe) && !fe) out.push_back(it->path());
        }
      }
    }
  }

  // 4. The input recorded by the transcription run.
  if (auto qa = files::read_qa_input_path(vault_root, r.transcript_path)) out.push_back(*qa);

  // 5. The project's source and filing folders.
  if (!name_trim.empty()) {
    // The source folder comes before the filing folder. Only the bare name is looked for, directly
    // inside each.
    for (const auto* dir : {&r.source_dir, &r.filing_dir}) {
      std::string t = trimmed(*dir);
      if (!t.empty() && files::is_dir_safely_online(t)) out.push_back(fs::path(t) / r.file_name);
    }
  }
  return out;
}

}  // namespace

common::Result<ResolvedSourceFile> resolve_doc_source_file(const fs::path& db_path,
                                                           const fs::path& vault_root,
                                                           const std::string& case_id,
                                                           const std::string& doc_id) {
  SourceRecord rec;
  {
    auto conn = open_conn(db_path);
    if (!conn) return conn.failure();
    auto r = read_record(*conn, case_id, doc_id);
    if (!r) return r.failure();
    rec = std::move(r.value());
  }

  // Built once, before the search, from the same record as the candidates.
  std::vector<fs::path> roots;
  add_root(roots, vault_root);
  if (db_path.has_parent_path()) add_root(roots, db_path.parent_path());
  add_project_root(roots, rec.mirror_dir);
  add_project_root(roots, rec.source_dir);
  add_project_root(roots, rec.filing_dir);

  for (const auto& cand : candidates(rec, db_path, vault_root, case_id)) {
    if (!is_regular(cand)) continue;
    // Links are resolved before the containment test, so a link inside the vault is judged by
    // where it leads.
    auto canon = common::canonical_or_none(cand);
    if (!canon) continue;
    bool inside = false;
    for (const auto& root : roots)
      if (files::path_is_inside(*canon, root)) inside = true;
    // A file outside the roots is no error; the search goes on with the next candidate.
    if (!inside) continue;

    ResolvedSourceFile out;
    out.path = *canon;
    // The recorded name is shown even when the file on disk is called something else, such as a
    // sanitized copy.
    if (!state::trim_ws(rec.file_name).empty()) {
      out.file_name = rec.file_name;
    } else {
      std::string last = canon->filename().string();
      out.file_name = state::is_valid_utf8(last) && !last.empty() ? last : "original";
    }
    out.ext = ext_of(out.file_name);
    // A recorded name without an extension borrows the one on disk: "Report" found as "Report.pdf"
    // gives "pdf".
    if (out.ext.empty()) out.ext = ext_of(canon->filename().string());
    return out;
  }
  return document_error(DocumentError::kOriginalMissing, {{"name", rec.file_name}});
}

common::Result<std::string> resolve_source_file_path(const fs::path& vault_root,
                                                     const std::string& file_rel_path) {
  std::string rel = state::trim_ws(file_rel_path);
  if (rel.empty()) return document_error(DocumentError::kNoOriginalPath);
  // Refused before the join below, where an absolute path would replace the root altogether.
  if (fs::path(rel).is_absolute()) return document_error(DocumentError::kOriginalAbsolute);
  std::error_code ec;
  fs::path root = fs::canonical(vault_root, ec);
  if (ec) return common::Error{"无法解析 vault_root: " + ec.message()};
  fs::path joined = root / rel;
  // status follows links, so a link whose target is missing counts as gone.
  fs::file_status st = fs::status(joined, ec);
  if (ec || !fs::exists(st)) return document_error(DocumentError::kOriginalGone, {{"path", rel}});
  fs::path canon = fs::canonical(joined, ec);
  if (ec) return common::Error{"无法解析原始文件路径: " + ec.message()};
  // Tested on the canonical path, where ".." and links are already resolved: "a/../../b" ends up
  // beside the vault and is refused.
  if (!files::path_is_inside(canon, root)) return document_error(DocumentError::kOriginalOutside);
  return state::utf8_lossy(canon.string());
}

}  // namespace db
