/*
 * Reports how many of a project's blocks have vectors and how many of those are out of date. The
 * project and its non-blank blocks are counted first, and errors there are returned; from then on
 * a missing table or failed query leaves the remaining figures at their defaults. The model is
 * settled before the vectors are counted, because both later counts are limited to it. Staleness
 * is found by computing each block's digest again and comparing it with the stored one.
 */
#include "search/embedding_status.h"

#include <openssl/evp.h>

#include "db/cases.h"
#include "db/connection.h"

namespace search {
namespace {

struct Model {
  std::string id;
  std::int64_t dimensions = 0;
};

// The statement must give the model id and then the dimensions. A failed prepare, no row and an id
// that is not text all give none, which lets the caller try its next source.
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

// The pieces are fed to one running hash, so the text is not copied: model "m" and text "ab" hash
// the four bytes m, line feed, a, b. Any change here makes the stored digests differ and their
// vectors count as stale.
std::string vector_content_digest(std::string_view model_id, std::string_view text) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, model_id.data(), model_id.size());
  EVP_DigestUpdate(ctx, "\n", 1);
  EVP_DigestUpdate(ctx, text.data(), text.size());
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xA3 becomes "a3", and the 32 bytes give 64 characters.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

common::OJson to_json(const EmbeddingStatus& s) {
  common::OJson j = common::OJson::object();
  j["case_id"] = s.case_id;
  j["active_model"] = common::or_null(s.active_model);
  j["dimensions"] = s.dimensions;
  j["indexed_blocks"] = s.indexed_blocks;
  j["total_blocks"] = s.total_blocks;
  j["stale_blocks"] = s.stale_blocks;
  return j;
}

common::Result<EmbeddingStatus> get_embedding_status(const std::filesystem::path& db_path,
                                                     const std::string& case_id) {
  if (auto known = db::require_case(db_path, case_id); !known) return known.failure();
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  EmbeddingStatus out;
  out.case_id = case_id;
  {
    auto st = conn->prepare(
        "SELECT COUNT(*) FROM blocks WHERE case_id = ?1 "
        "AND LENGTH(TRIM(COALESCE(content_text, ''))) > 0");
    if (!st) return st.failure();
    st->bind(1, case_id);
    if (auto row = st->step_row(); !row) return row.failure();
    out.total_blocks = st->column_int64(0);
  }
  {
    // A database without the vector table is a normal state, not an error: the block total is
    // returned with no model and zero vectors.
    auto st = conn->prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='block_vectors'");
    if (!st || !st->step_row() || st->column_int64(0) == 0) return out;
  }
  // Left empty because the first query spans the whole database and has no parameter to bind.
  const std::optional<std::string> any_project;
  auto model = first_model(*conn,
                           "SELECT model_id, dimensions FROM embedding_meta WHERE is_active = 1 "
                           "ORDER BY created_at DESC LIMIT 1",
                           any_project);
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
  // The join drops vectors whose block no longer exists; they still count in indexed_blocks but
  // cannot be stale.
  auto digests = conn->prepare(
      "SELECT bv.content_hash, b.content_text FROM block_vectors bv JOIN blocks b ON b.id = "
      "bv.block_id WHERE bv.case_id = ?1 AND bv.model_id = ?2");
  if (digests) {
    digests->bind(1, case_id).bind(2, model->id);
    while (true) {
      auto more = digests->step();
      if (!more || !*more) break;
      // A null text is hashed as an empty one, so a block that lost its text no longer matches its
      // digest and counts as stale.
      const std::string text = digests->column_type(1) == db::ColumnType::kText
                                   ? digests->column_text(1)
                                   : std::string();
      if (digests->column_text(0) != vector_content_digest(model->id, text)) ++out.stale_blocks;
    }
  }
  return out;
}

}  // namespace search
