/*
 * Lays an edit over a project's stored academic fields, normalises the discipline and style,
 * writes all three fields back and answers with the row read again. The discipline is settled
 * first because the style is normalised against it. Both can be refused, and that happens before
 * the UPDATE, so a refused edit changes nothing.
 */
#include "db/academic_meta.h"

#include "db/case_vocab.h"
#include "db/connection.h"
#include "state/text_util.h"

namespace db {

common::Result<CaseSummary> update_case_academic_meta(const std::filesystem::path& db_path,
                                                      const std::string& case_id,
                                                      const AcademicMetaEdit& edit) {
  auto conn = open_conn(db_path);
  if (!conn) return conn.failure();
  std::string stored_discipline, stored_question, stored_style;
  {
    auto st = conn->prepare(
        "SELECT COALESCE(discipline, 'general'), COALESCE(research_question, ''), "
        "COALESCE(citation_style, 'gbt7714') FROM cases WHERE id = ?1");
    if (!st) return st.failure();
    st->bind(1, case_id);
    if (!st->step_row()) return case_not_found(case_id);
    stored_discipline = st->column_text(0);
    stored_question = st->column_text(1);
    stored_style = st->column_text(2);
  }

  auto disc = normalize_discipline(edit.discipline ? *edit.discipline : stored_discipline);
  if (!disc) return disc.failure();
  // A given question that is blank after trimming replaces the stored one with empty text.
  std::string question =
      edit.research_question ? state::trim_ws(*edit.research_question) : stored_question;
  common::Result<std::string> style = std::string();
  if (edit.citation_style) {
    style = normalize_citation_style(*edit.citation_style, *disc);
  } else if (edit.discipline && stored_style == "gbt7714") {
    style = default_citation_style_for_discipline(*disc);
  } else {
    style = normalize_citation_style(stored_style, *disc);
  }
  if (!style) return style.failure();

  auto n = conn->execute(
      "UPDATE cases SET discipline = ?1, research_question = ?2, citation_style = ?3, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?4",
      *disc, question, *style, case_id);
  if (!n) return common::with_words("更新学术课题元数据失败: ", n.failure());
  return read_case(*conn, case_id);
}

}  // namespace db
