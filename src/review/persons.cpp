/*
 * Writes the hand-made changes to a project's persons: add or edit, set a role, exclude, unlock,
 * mark as client. Setting a role by any path here also sets `role_locked`, and
 * `unlock_person_role` takes that back. An edit finds its row by id, else by name, else inserts a
 * new one, and then reads the row back for the answer. Each call opens its own connection, after
 * the checks that need no database.
 */
#include "review/persons.h"

#include "review/review_errors.h"

#include <array>
#include <string_view>

#include "common/utf8.h"
#include "db/connection.h"
#include "db/row_reader.h"
#include "redaction/tokens.h"
#include "state/text_util.h"

namespace review {
namespace {

constexpr std::array<std::string_view, 8> kManualRoles = {
    "plaintiff", "defendant", "third_party", "agent", "witness", "legal_rep", "guarantor", "other"};

// The comparison is exact, case included. "excluded" is not in the list, so `upsert_manual_person`
// refuses it, while `update_person_role` admits it by a test of its own.
bool is_manual_role(const std::string& role) {
  for (auto r : kManualRoles)
    if (r == role) return true;
  return false;
}

common::Error not_found(const std::string& person_id) {
  return review_error(ReviewErrorKind::kPersonNotFound, {{"id", person_id}});
}

// A value of blanks counts as absent. What absence then does depends on the path in
// `upsert_manual_person`: an edit by id overwrites the stored value, a match by name keeps it.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = state::trim_ws(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// The left join keeps a person who has no first document, as one added by hand has none; the title
// is then absent.
common::Result<PersonItem> read_person(db::Connection& conn, const std::string& id,
                                       const std::string& case_id) {
  auto st = conn.prepare(
      "SELECT p.id, p.name, p.id_card_or_code, p.person_role, p.counterclaim_role, "
      "p.appellate_role, p.contact_info,\n"
      "p.first_seen_doc_id, d.doc_title AS first_seen_doc_title,\n"
      "COALESCE(p.is_our_client, 0) AS is_our_client,\n"
      "COALESCE(p.role_locked, 0) AS role_locked\n"
      "FROM entities_persons p\n"
      "LEFT JOIN documents d ON d.id = p.first_seen_doc_id\n"
      "WHERE p.id = ?1 AND p.case_id = ?2");
  if (!st) return common::with_words("读取已保存主体失败: ", st.failure());
  st->bind_all(id, case_id);
  if (auto r = st->step_row(); !r) return common::with_words("读取已保存主体失败: ", r.failure());
  db::RowReader r(*st);
  auto col = [&](const char* name) { return st->column_index(name); };
  // A value that is not text, NULL included, reads as absent here instead of failing the whole
  // row.
  auto lenient_text = [&](const char* name) -> std::optional<std::string> {
    int c = col(name);
    if (st->column_type(c) != db::ColumnType::kText) return std::nullopt;
    return st->column_text(c);
  };
  // Just the integer 1 counts as set; a stored 2 or the text "1" reads as false.
  auto flag = [&](const char* name) {
    int c = col(name);
    return st->column_type(c) == db::ColumnType::kInteger && st->column_int64(c) == 1;
  };
  PersonItem p;
  p.id = r.text(col("id"));
  p.name = r.text(col("name"));
  p.id_card_or_code = r.opt_text(col("id_card_or_code"));
  p.person_role = r.opt_text(col("person_role"));
  p.counterclaim_role = lenient_text("counterclaim_role");
  p.appellate_role = lenient_text("appellate_role");
  p.contact_info = r.opt_text(col("contact_info"));
  p.first_seen_doc_id = r.opt_text(col("first_seen_doc_id"));
  p.first_seen_doc_title = r.opt_text(col("first_seen_doc_title"));
  p.is_our_client = flag("is_our_client");
  p.role_locked = flag("role_locked");
  if (!r.ok()) return common::with_words("读取已保存主体失败: ", r.failure());
  return p;
}

}  // namespace

// Words are gathered between white space, and the single space is put before a word once something
// precedes it. For "  Li   Wei ", the leading blanks flush an empty word and add nothing, "Li"
// goes out bare, " Wei" follows, and the last blank adds nothing: "Li Wei". A name of blanks gives
// an empty string, which the caller refuses.
std::string normalize_person_name(std::string_view name) {
  std::string out;
  std::string word;
  std::size_t i = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += word;
    word.clear();
  };
  while (i < name.size()) {
    std::size_t start = i;
    std::int32_t cp = common::utf8::next(name, i);
    // A negative code point is no space; its bytes are copied into the word unchanged.
    if (cp >= 0 && common::utf8::is_space(cp)) {
      flush();
    } else {
      word.append(name.substr(start, i - start));
    }
  }
  flush();
  return out;
}

// Takes one of three paths: update by id, update by name, or insert. The name is normalized first,
// so that the lookup by name and the stored name use the same form. A given id that is not found
// is an error and does not fall back to the name.
common::Result<PersonItem> upsert_manual_person(const std::filesystem::path& db_path,
                                                const PersonEdit& edit) {
  const std::string clean_name = normalize_person_name(edit.name);
  if (clean_name.empty()) return review_error(ReviewErrorKind::kBlankPersonName);
  if (!is_manual_role(edit.role))
    return review_error(ReviewErrorKind::kUnknownRole, {{"role", edit.role}});
  const auto code = trimmed_or_none(edit.id_card_or_code);
  const auto contact = trimmed_or_none(edit.contact_info);

  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();

  std::string id;
  const std::string given_id = edit.person_id ? state::trim_ws(*edit.person_id) : std::string();
  if (!given_id.empty()) {
    id = given_id;
    auto st = conn->prepare(
        "SELECT COALESCE(is_our_client, 0) FROM entities_persons WHERE id = ?1 AND case_id = ?2");
    if (!st) return not_found(id);
    st->bind_all(id, edit.case_id);
    // The update below does not look at its row count, so this lookup is what reports an unknown
    // id or one from another project. It also supplies the stored client mark.
    if (auto r = st->step_row(); !r) return not_found(id);
    std::int64_t flag = edit.is_our_client ? (*edit.is_our_client ? 1 : 0) : st->column_int64(0);
    // An edit by id replaces the code and contact outright: leaving one out does not keep the
    // stored value. The client mark differs, as `flag` falls back to the stored one.
    auto r = conn->execute(
        "UPDATE entities_persons\n"
        "SET name = ?1, person_role = ?2, id_card_or_code = ?3, contact_info = ?4, is_our_client = "
        "?5, role_locked = 1\n"
        "WHERE id = ?6 AND case_id = ?7",
        clean_name, edit.role, code, contact, flag, id, edit.case_id);
    if (!r) return common::with_words("更新主体信息失败: ", r.failure());
  } else {
    std::optional<std::string> found_id, found_code, found_contact;
    std::int64_t found_flag = 0;
    auto st = conn->prepare(
        "SELECT id, id_card_or_code, contact_info, COALESCE(is_our_client, 0)\n"
        "FROM entities_persons WHERE case_id = ?1 AND name = ?2 LIMIT 1");
    if (st) {
      st->bind_all(edit.case_id, clean_name);
      auto row = st->step();
      if (row && *row) {
        db::RowReader r(*st);
        std::string fid = r.text(0);
        auto fcode = r.opt_text(1);
        auto fcontact = r.opt_text(2);
        std::int64_t fflag = r.int64(3);
        // The four values are taken over together, once the row has been read without failure.
        if (r.ok()) {
          found_id = fid;
          found_code = fcode;
          found_contact = fcontact;
          found_flag = fflag;
        }
      }
    }
    if (found_id) {
      id = *found_id;
      std::int64_t flag = edit.is_our_client ? (*edit.is_our_client ? 1 : 0) : found_flag;
      // Here the request is merged into the stored row. With a stored code "A1" and contact "555",
      // a request giving just the code "B2" leaves "B2" and "555". The name is not written, since
      // it is what matched.
      auto r = conn->execute(
          "UPDATE entities_persons\n"
          "SET person_role = ?1, id_card_or_code = ?2, contact_info = ?3, is_our_client = ?4, "
          "role_locked = 1\n"
          "WHERE id = ?5 AND case_id = ?6",
          edit.role, code ? code : found_code, contact ? contact : found_contact, flag, id,
          edit.case_id);
      if (!r) return common::with_words("提升已有主体角色失败: ", r.failure());
    } else {
      // The id is the four characters of the prefix and the first 12 of the random uuid's text, 16
      // in total.
      id = "per_" + redaction::uuid_hex(redaction::random_uuid_v4()).substr(0, 12);
      std::int64_t flag = edit.is_our_client.value_or(false) ? 1 : 0;
      // A person added by hand comes from no document, hence the NULL first document; the role is
      // locked from the start.
      auto r = conn->execute(
          "INSERT INTO entities_persons (id, case_id, name, id_card_or_code, person_role, "
          "contact_info, first_seen_doc_id, is_our_client, role_locked)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, 1)",
          id, edit.case_id, clean_name, code, edit.role, contact, flag);
      if (!r) return common::with_words("新增主体失败: ", r.failure());
    }
  }
  // Reading back shows the merged values and the columns the edit does not touch, such as the
  // counterclaim role.
  return read_person(*conn, id, edit.case_id);
}

common::Status update_person_role(const std::filesystem::path& db_path, const std::string& case_id,
                                  const std::string& person_id, const std::string& role) {
  if (role != "excluded" && !is_manual_role(role))
    return review_error(ReviewErrorKind::kUnknownRole, {{"role", role}});
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  common::Result<std::int64_t> r = std::int64_t{0};
  // Excluding also clears the client mark; the other roles leave it as it was.
  if (role == "excluded") {
    r = conn->execute(
        "UPDATE entities_persons SET person_role = 'excluded', is_our_client = 0, role_locked = 1 "
        "WHERE id = ?1 AND case_id = ?2",
        person_id, case_id);
  } else {
    r = conn->execute(
        "UPDATE entities_persons SET person_role = ?1, role_locked = 1 WHERE id = ?2 AND case_id = "
        "?3",
        role, person_id, case_id);
  }
  if (!r) return common::with_words("更新学者/主体角色失败: ", r.failure());
  // No row matched, so the id is unknown in this project. The row stays in place on exclusion, so
  // its role can be set again later by the same id.
  if (*r == 0) return not_found(person_id);
  return common::ok_status();
}

// Reads the stored role first, because it decides between deleting the row and clearing its lock.
// A person without a role is unlocked like any other.
common::Status unlock_person_role(const std::filesystem::path& db_path, const std::string& case_id,
                                  const std::string& person_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto st =
      conn->prepare("SELECT person_role FROM entities_persons WHERE id = ?1 AND case_id = ?2");
  if (!st) return not_found(person_id);
  st->bind_all(person_id, case_id);
  if (auto row = st->step_row(); !row) return not_found(person_id);
  db::RowReader rr(*st);
  auto role = rr.opt_text(0);
  if (!rr.ok()) return not_found(person_id);
  if (role && *role == "excluded") {
    // Clearing the lock alone would leave the row with the role "excluded" and nothing to hold it.
    auto r = conn->execute("DELETE FROM entities_persons WHERE id = ?1 AND case_id = ?2", person_id,
                           case_id);
    if (!r) return common::with_words("移除已屏蔽墓碑失败: ", r.failure());
  } else {
    auto r =
        conn->execute("UPDATE entities_persons SET role_locked = 0 WHERE id = ?1 AND case_id = ?2",
                      person_id, case_id);
    if (!r) return common::with_words("解除角色锁定失败: ", r.failure());
  }
  return common::ok_status();
}

// Sets the mark to the given value rather than flipping it, so repeating a call changes nothing.
// The role and its lock are not touched.
common::Result<bool> toggle_person_client(const std::filesystem::path& db_path,
                                          const std::string& case_id, const std::string& person_id,
                                          bool is_our_client) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  auto r =
      conn->execute("UPDATE entities_persons SET is_our_client = ?1 WHERE id = ?2 AND case_id = ?3",
                    is_our_client, person_id, case_id);
  if (!r) return common::with_words("更新核心关注学者/主体标记失败: ", r.failure());
  if (*r == 0) return not_found(person_id);
  return is_our_client;
}

}  // namespace review
