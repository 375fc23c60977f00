#include "search/embedding_status.h"

#include "db/connection.h"

namespace search {
namespace {

struct Model {
  std::string id;
  std::int64_t dimensions = 0;
};

std::optional<Model> first_model(db::Connection& conn, const char* sql,
                                 const std::optional<std::string>& case_id) {
  auto st = conn.prepare(sql);
  if (!st) return std::nullopt;
  if (case_id) st->bind(1, *case_id);
  auto more = st->step();
  if (!more || !*more || st->column_type(0) != db::ColumnType::kText) return std::nullopt;
  return Model{st->column_text(0), st->column_int64(1)};
}

}  // namespace

common::OJson to_json(const EmbeddingStatus& s) {
  common::OJson j = common::OJson::object();
  j["case_id"] = s.case_id;
  j["active_model"] = common::or_null(s.active_model);
  j["dimensions"] = s.dimensions;
  j["indexed_blocks"] = s.indexed_blocks;
  j["total_blocks"] = s.total_blocks;
  return j;
}

common::Result<EmbeddingStatus> get_embedding_status(const std::filesystem::path& db_path,
                                                     const std::string& case_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return common::Error{conn.error()};
  EmbeddingStatus out;
  out.case_id = case_id;
  {
    auto st = conn->prepare(
        "SELECT COUNT(*) FROM blocks WHERE case_id = ?1 "
        "AND LENGTH(TRIM(COALESCE(content_text, ''))) > 0");
    if (!st) return common::Error{st.error()};
    st->bind(1, case_id);
    if (auto row = st->step_row(); !row) return common::Error{row.error()};
    out.total_blocks = st->column_int64(0);
  }
  {
    auto st = conn->prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='block_vectors'");
    if (!st || !st->step_row() || st->column_int64(0) == 0) return out;
  }
  auto model = first_model(*conn,
                           "SELECT model_id, dimensions FROM embedding_meta WHERE is_active = 1 "
                           "ORDER BY created_at DESC LIMIT 1",
                           std::nullopt);
  if (!model) {
    model = first_model(*conn,
                        "SELECT model_id, dimensions FROM block_vectors WHERE case_id = ?1 LIMIT 1",
                        case_id);
  }
  if (!model) return out;
  out.active_model = model->id;
  out.dimensions = model->dimensions;
  auto st =
      conn->prepare("SELECT COUNT(*) FROM block_vectors WHERE case_id = ?1 AND model_id = ?2");
  if (st) {
    st->bind(1, case_id).bind(2, model->id);
    if (st->step_row()) out.indexed_blocks = st->column_int64(0);
  }
  return out;
}

}  // namespace search
