// A small project database for the search tests: two documents of the project, one of another
// project, and built-in vectors written as the sidecar writes them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../db/support/case_fixture.h"
#include "search/embedding.h"
#include "search/embedding_status.h"

namespace search_test {

inline const char* kCase = "case_s1";

struct Block {
  const char* id;
  const char* case_id;
  const char* doc_id;
  const char* page_id;
  int index;
  std::optional<std::string> section;
  std::string text;
};

struct SearchDb : db_test::CaseDb {
  SearchDb() {
    add_case(kCase);
    add_case("case_other");
    exec(R"SQL(
      INSERT INTO documents (id, case_id, doc_title, doc_type) VALUES
        ('doc_a', 'case_s1', 'A 借款合同', 'contract'), ('doc_b', 'case_s1', 'B 判决书', 'judgment'),
        ('doc_x', 'case_other', 'X', NULL);
      INSERT INTO pages (id, case_id, doc_id, seq_page_num, printed_page_label, image_rel_path) VALUES
        ('pg_a1', 'case_s1', 'doc_a', 1, '1', 'out/a1.png'), ('pg_a2', 'case_s1', 'doc_a', 2, '2', 'out/a2.png'),
        ('pg_b1', 'case_s1', 'doc_b', 1, NULL, NULL), ('pg_x1', 'case_other', 'doc_x', 1, NULL, NULL);
    )SQL");
  }

  void add_block(const Block& b) const {
    auto c = conn();
    auto st = c.prepare(
        "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, content_text) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    ASSERT_TRUE(st.ok()) << st.error();
    st->bind_all(b.id, b.case_id, b.doc_id, b.page_id, b.index, b.section, b.text);
    auto done = st->run();
    ASSERT_TRUE(done.ok()) << done.error();
  }

  // Blocks "blk_0" … "blk_{n-1}" of doc_a's first page in one transaction, block i with the text
  // text_of(i), written as they are (nothing given for the search index).
  template <class TextOf>
  void add_many_blocks(std::int64_t n, TextOf text_of) const {
    auto c = conn();
    ASSERT_TRUE(c.exec("BEGIN IMMEDIATE").ok());
    auto st = c.prepare(
        "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
        "VALUES (?1, ?2, 'doc_a', 'pg_a1', ?3, ?4)");
    ASSERT_TRUE(st.ok()) << st.error();
    for (std::int64_t i = 0; i < n; ++i) {
      st->reset();
      st->bind_all("blk_" + std::to_string(i), std::string(kCase), i, std::string(text_of(i)));
      ASSERT_TRUE(st->run().ok());
    }
    ASSERT_TRUE(c.exec("COMMIT").ok());
  }

  // The block's vector, as the sidecar's embed verb stores it: with the digest of the block's
  // current text.
  void add_vector(const std::string& block_id, const std::string& case_id,
                  const std::string& blob) const {
    auto c = conn();
    std::string text;
    {
      auto q = c.prepare("SELECT content_text FROM blocks WHERE id = ?1");
      ASSERT_TRUE(q.ok()) << q.error();
      q->bind(1, block_id);
      if (auto more = q->step(); more.ok() && *more) text = q->column_text(0);
    }
    auto st = c.prepare(
        "INSERT OR REPLACE INTO block_vectors (block_id, case_id, model_id, dimensions, "
        "vector_blob, content_hash) VALUES (?1, ?2, 'local-legal-tfidf-256', 256, ?3, ?4)");
    ASSERT_TRUE(st.ok()) << st.error();
    st->bind(1, block_id).bind(2, case_id).bind_blob(3, blob.data(), blob.size());
    st->bind(4, search::vector_content_digest(search::kBuiltinModelId, text));
    auto done = st->run();
    ASSERT_TRUE(done.ok()) << done.error();
  }

  void embed_all() const {
    auto c = conn();
    auto st = c.prepare("SELECT id, case_id, content_text FROM blocks ORDER BY rowid");
    ASSERT_TRUE(st.ok());
    std::vector<std::array<std::string, 3>> rows;
    while (*st->step())
      rows.push_back({st->column_text(0), st->column_text(1), st->column_text(2)});
    for (const auto& r : rows)
      add_vector(r[0], r[1], search::to_blob(search::embed_text_local_builtin(r[2])));
  }
};

// A vector with one component set.
inline std::string unit_blob(std::size_t index, float value) {
  search::EmbeddingVector v{};
  v[index] = value;
  return search::to_blob(v);
}

}  // namespace search_test
