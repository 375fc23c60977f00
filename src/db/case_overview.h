// The case overview: the project record with its persons, stamps, transactions (and their
// total) and documents, in one answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/cases.h"

namespace db {

// One person or party of a project (the record the review views share).
struct PersonItem {
  std::string id;
  std::string name;
  std::optional<std::string> id_card_or_code;
  std::optional<std::string> person_role;
  std::optional<std::string> counterclaim_role;
  std::optional<std::string> appellate_role;
  std::optional<std::string> contact_info;
  std::optional<std::string> first_seen_doc_id;
  std::optional<std::string> first_seen_doc_title;
  bool is_our_client = false;
  bool role_locked = false;
};

struct StampItem {
  std::string stamp_id;
  std::string entity_name;
  std::optional<std::string> stamp_type;
  std::optional<std::string> color;
  std::optional<std::string> overlapping_text;
  bool is_cross_page = false;
  std::optional<std::string> doc_id;
  std::optional<std::string> doc_title;
  std::optional<std::int64_t> seq_page_num;
};

struct TransactionItem {
  std::string transaction_id;
  std::optional<std::string> trans_date;
  std::optional<std::string> trans_ref;
  std::optional<std::string> direction;
  std::optional<std::string> payer_name;
  std::optional<std::string> payer_account;
  std::optional<std::string> payee_name;
  std::optional<std::string> payee_account;
  std::int64_t amount_cents = 0;
  std::optional<std::string> currency;
  std::optional<std::string> summary;
  std::optional<std::string> doc_id;
  std::optional<std::string> doc_title;
  std::optional<std::int64_t> seq_page_num;
};

struct CaseOverview {
  CaseSummary case_summary;
  std::vector<PersonItem> persons;
  std::vector<StampItem> stamps;
  std::vector<TransactionItem> transactions;
  std::int64_t total_finance_cents = 0;
  // The project's documents as the documents list writes them, ordered by title.
  common::OJson documents = common::OJson::array();
};

common::OJson to_json(const PersonItem& p);
common::OJson to_json(const StampItem& s);
common::OJson to_json(const TransactionItem& t);
common::OJson to_json(const CaseOverview& o);

// Five reads; the first failure ends it. A project that cannot be read answers
// "研究课题不存在: " and the database's text.
common::Result<CaseOverview> get_case_overview(const std::filesystem::path& db_path,
                                               const std::string& case_id);

}  // namespace db
