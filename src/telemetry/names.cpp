/*
 * Reads from the project database what diagnostics must not carry. collect_sensitive_names gathers
 * names, titles and dictionary entries into lists beforehand, while project_text_probe returns a
 * function that asks about one stretch of text at a time. Both swallow failures: the first returns
 * what it has gathered so far, the second answers false.
 */
#include "telemetry/names.h"

#include <memory>

#include "common/json_parse.h"
#include "common/text_fold.h"
#include "db/cases.h"
#include "db/connection.h"
#include "db/documents.h"

namespace telemetry {
namespace {

// The dictionary's enabled entries of one project: people apart, since each part of a person's
// name names them too.
void add_redaction_entries(db::Connection& conn, const std::string& case_id,
                           SensitiveNames& names) {
  auto st = conn.prepare(
      "SELECT e.category, e.original_text, e.aliases_json, "
      "(SELECT json_group_array(f.form_text) FROM case_redaction_forms f WHERE f.entry_id = e.id) "
      "FROM case_redaction_entries e WHERE e.case_id = ?1 AND e.enabled = 1");
  if (!st) return;
  st->bind(1, case_id);
  for (;;) {
    auto row = st->step();
    if (!row || !*row) return;
    const bool person = st->column_text(0) == "person";
    std::vector<std::string> forms = {st->column_text(1)};
    for (int col : {2, 3}) {
      // Columns 2 and 3 are JSON lists; one that does not give an array is skipped, and the
      // original text still counts.
      const common::Json list = common::try_parse_json(st->column_text(col));
      if (!list.is_array()) continue;
      for (const auto& v : list)
        if (v.is_string()) forms.push_back(v.get<std::string>());
    }
    for (auto& f : forms) (person ? names.people : names.entries).push_back(std::move(f));
  }
}

// Makes the text one quoted search phrase with its inner quotes doubled, so operators in it are
// not read as query syntax: say "b" becomes "say ""b""".
std::string fts_phrase(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

SensitiveNames collect_sensitive_names(const std::filesystem::path& db_path,
                                       const std::optional<std::string>& case_id) {
  SensitiveNames names;
  if (db_path.empty()) return names;
  try {
    auto cases = db::list_cases(db_path);
    if (!cases.ok()) return names;
    auto conn = db::open_conn(db_path);
    for (const auto& c : cases.value()) {
      if (case_id && c.id != *case_id) continue;
      names.cases.push_back(c.name);
      // Without a connection the dictionary entries are left out, but project and document names
      // are still collected.
      if (conn) add_redaction_entries(*conn, c.id, names);
      auto docs = db::list_documents(db_path, c.id);
      if (!docs.ok()) continue;
      for (const auto& d : docs.value()) {
        names.docs.push_back(d.doc_title);
        if (d.file_name) names.docs.push_back(*d.file_name);
      }
    }
  } catch (...) {
  }
  return names;
}

std::function<bool(const std::string&)> project_text_probe(const std::filesystem::path& db_path,
                                                           const std::string& case_id) {
  // One connection for the stretches of one event, opened at the first lookup.
  auto conn = std::make_shared<std::optional<db::Connection>>();
  // Copies of the returned function share the connection through the shared pointer. A failed open
  // leaves it empty, so the next lookup tries again.
  return [conn, db_path, case_id](const std::string& stretch) {
    try {
      if (!conn->has_value()) {
        auto opened = db::open_conn(db_path);
        if (!opened) return false;
        conn->emplace(std::move(*opened));
      }
      // The index holds each block's search form, or its text until that is made: either way.
      auto st = (*conn)->prepare(
          "SELECT 1 FROM blocks b WHERE b.case_id = ?1 AND b.rowid IN "
          "(SELECT rowid FROM blocks_fts WHERE blocks_fts MATCH ?2) "
          "AND (instr(b.content_text, ?3) > 0 OR instr(b.content_markdown, ?3) > 0) LIMIT 1");
      if (!st) return false;
      // The index is asked for the stretch as written and as folded; ?3 then demands the exact
      // text, so a block matching only in folded form does not count.
      st->bind(1, case_id)
          .bind(2, fts_phrase(stretch) + " OR " + fts_phrase(common::fold_text(stretch)));
      st->bind(3, stretch);
      auto row = st->step();
      return row && *row;
    } catch (...) {
      return false;
    }
  };
}

}  // namespace telemetry
