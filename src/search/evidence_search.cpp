#include "search/evidence_search.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "common/utf8.h"
#include "db/block_grams.h"
#include "db/connection.h"
#include "db/kept_statements.h"
#include "db/like.h"
#include "search/query_bounds.h"
#include "search/ranking_table.h"
#include "search/query_text.h"
#include "search/side_task.h"
#include "search/vector_scan.h"

namespace search {
namespace {

// The fifteen columns every hit is read from, in this order.
constexpr const char* kHitColumns =
    "b.id AS block_id, b.doc_id, d.doc_title, d.doc_type, p.seq_page_num, p.printed_page_label, "
    "p.overprint_num, p.image_rel_path, b.section_key, b.block_type, b.content_text, b.bbox_x1, "
    "b.bbox_y1, b.bbox_x2, b.bbox_y2";
constexpr const char* kHitJoins =
    " LEFT JOIN pages p ON p.id = b.page_id LEFT JOIN documents d ON d.id = b.doc_id";
constexpr int kBboxCol = 11;
constexpr int kScoreCol = 15;

constexpr double kLexicalWeight = ranking::kLexicalWeight;
constexpr double kRrfK = ranking::kRrfK;
constexpr std::size_t kHybridVectorCap = ranking::kHybridVectorCap;
constexpr std::size_t kHybridVectorUnlimited = ranking::kHybridVectorUnlimited;
// How much of the database file a search maps (the engine caps it at its own limit).
constexpr std::int64_t kSearchMapBytes = std::int64_t{1} << 32;
// Idle search connections kept, over all database files.
constexpr std::size_t kKeptConnections = 4;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// A hit as read, with its block text: the snippet is cut only for the hits that are answered.
struct FoundHit {
  SearchHit hit;
  std::string text;
  // A match of a limited phrase search known by its block id alone: its row (this rowid) is read
  // only when it is answered, with this rank.
  std::optional<std::pair<std::int64_t, double>> unread;
};

common::Result<FoundHit> read_hit(const db::Statement& st, bool with_score, bool lenient_box) {
  db::RowReader r(st);
  SearchHit h;
  h.block_id = r.text(0);
  h.doc_id = r.opt_text(1);
  h.doc_title = r.opt_text(2);
  h.doc_type = r.opt_text(3);
  h.seq_page_num = r.opt_int64(4);
  h.printed_page_label = r.opt_text(5);
  h.overprint_num = r.opt_text(6);
  h.image_rel_path = r.opt_text(7);
  h.section_key = r.opt_text(8);
  h.block_type = r.text(9);
  std::string text = r.text(10);
  h.bbox = db::read_bbox(r, st, kBboxCol, lenient_box);
  if (with_score) h.bm25_score = r.opt_real(kScoreCol);
  if (!r.ok()) return r.failure();
  h.match_source = with_score ? "lexical" : "semantic";
  return FoundHit{.hit = std::move(h), .text = std::move(text), .unread = std::nullopt};
}

SearchHit with_snippet(FoundHit f, const std::vector<std::string>& tokens) {
  MarkedSnippet snippet = make_marked_snippet(f.text, tokens);
  f.hit.snippet = std::move(snippet.text);
  f.hit.snippet_ranges = std::move(snippet.ranges);
  f.hit.match_ranges = common::match_ranges(f.text, tokens);
  for (const auto& r : f.hit.match_ranges) {
    std::string t = common::range_text(f.text, r);
    if (std::find(f.hit.match_texts.begin(), f.hit.match_texts.end(), t) ==
        f.hit.match_texts.end())
      f.hit.match_texts.push_back(std::move(t));
  }
  return std::move(f.hit);
}

common::OJson ranges_json(const std::vector<common::TextRange>& ranges) {
  common::OJson out = common::OJson::array();
  for (const auto& r : ranges) {
    common::OJson range = common::OJson::object();
    range["start"] = r.start;
    range["end"] = r.end;
    out.push_back(std::move(range));
  }
  return out;
}

// Every row of a lexical statement, as hits with their rank.
common::Status read_lexical_rows(db::Statement& st, std::vector<FoundHit>& hits) {
  while (true) {
    auto more = st.step();
    if (!more) return more.failure();
    if (!*more) return common::ok_status();
    auto hit = read_hit(st, true, false);
    if (!hit) return hit.failure();
    hits.push_back(std::move(*hit));
  }
}

struct Lexical {
  std::vector<FoundHit> hits;
  std::string mode;
};

// Whether the character-gram index finds every block whose text LIKE matches the word: LIKE
// stops at a NUL and reads U+FFFE, U+FFFF and malformed bytes as U+FFFD, while the index holds
// the text's own characters, so words with those are left to LIKE alone.
bool gram_indexable(std::string_view word) {
  if (!common::utf8::is_valid(word)) return false;
  for (std::size_t i = 0; i < word.size();) {
    const std::int32_t cp = common::utf8::next(word, i);
    if (cp == 0 || (cp >= 0xFFFD && cp <= 0xFFFF)) return false;
  }
  return true;
}

// The clause that limits a search of short words to the candidates of the character-gram index
// (blocks_grams), with its parameters; empty when the database has no such index or no word can
// use it. Each word's term is computed by the engine with the functions that make the index's
// terms (blocks_grams_text in core/schema.sql); the words are joined with AND.
common::Result<std::string> gram_clause(db::Connection& conn,
                                        const std::vector<std::string>& short_tokens,
                                        std::vector<std::string>& params) {
  auto indexed = db::has_block_grams(conn);
  if (!indexed) return indexed.failure();
  if (!*indexed) return std::string();
  std::string terms;
  for (const auto& t : short_tokens) {
    if (!gram_indexable(t)) continue;
    terms += terms.empty() ? "hex(lower(?))" : " || ' AND ' || hex(lower(?))";
    params.push_back(t);
  }
  if (terms.empty()) return std::string();
  return "b.rowid IN (SELECT rowid FROM blocks_grams WHERE blocks_grams MATCH " + terms + ")";
}

common::Result<bool> has_search_text(db::Connection& conn) {
  std::optional<db::Statement> own;
  auto prepared = db::prepare_kept(
      conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'blocks_search'",
      own);
  if (!prepared) return prepared.failure();
  db::Statement* st = *prepared;
  st->reset();
  auto row = st->step();
  if (!row) return row.failure();
  const bool present = *row && st->column_int64(0) != 0;
  st->reset();
  return present;
}

// Statements that read one snapshot of the database.
class ReadTransaction {
 public:
  explicit ReadTransaction(db::Connection& conn)
      : conn_(conn), began_(sqlite3_get_autocommit(conn.raw()) != 0 && conn.exec("BEGIN").ok()) {}
  ~ReadTransaction() {
    if (began_) (void)conn_.exec("COMMIT");
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  db::Connection& conn_;
  bool began_;
};

// Rows of the limit-th best rank and better read at most; past this many (ties at the cut) the
// single statement answers.
constexpr std::size_t kMaxRankedRows = 4000;

// What the single statement orders its hits by after the rank: the document's title, the page's
// number (empty ones first, as the engine orders them) and the block's place on its page; then
// the index's order. Only rows of equal rank need the title and the page.
struct RankedRow {
  double rank = 0;
  std::int64_t rowid = 0;
  std::string block_id;
  std::int64_t block_index = 0;
  std::optional<std::string> doc_title;
  std::optional<std::int64_t> seq_page_num;
};

bool ranked_before(const RankedRow& a, const RankedRow& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.doc_title != b.doc_title) return a.doc_title < b.doc_title;  // none first, then bytes
  if (a.seq_page_num != b.seq_page_num) return a.seq_page_num < b.seq_page_num;
  if (a.block_index != b.block_index) return a.block_index < b.block_index;
  return a.rowid < b.rowid;
}

// Reads the title and page number of rows that share their rank with another; false when a
// value is not of the kind a hit holds (the single statement answers, with its error).
common::Result<bool> read_tie_keys(db::Connection& conn, std::vector<RankedRow>& rows) {
  std::optional<db::Statement> own;
  db::Statement* st = nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool tied = (i > 0 && rows[i - 1].rank == rows[i].rank) ||
                      (i + 1 < rows.size() && rows[i + 1].rank == rows[i].rank);
    if (!tied) continue;
    if (st == nullptr) {
      auto prepared =
          db::prepare_kept(conn,
                           std::string("SELECT d.doc_title, p.seq_page_num FROM blocks b") +
                               kHitJoins + " WHERE b.rowid = ?",
                           own);
      if (!prepared) return prepared.failure();
      st = *prepared;
    }
    st->reset();
    st->bind(1, rows[i].rowid);
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) return false;
    db::RowReader r(*st);
    rows[i].doc_title = r.opt_text(0);
    rows[i].seq_page_num = r.opt_int64(1);
    if (!r.ok()) return false;
  }
  return true;
}

// The lexical statement of a phrase query with a limit, in steps that give the same rows in the
// same order: the rowid and rank of every match of the index; then, best rank first, each
// match's block tested against the filters (`filters`, on the block row `b`) until the limit is
// reached (the rows of the limit-th best rank are all tested, for the order among equals is the
// statement's); those rows are ordered as the single statement orders them. The hits hold their
// block ids; their rows are read when they are answered (read_unread). None when too many rows
// tie at the cut or a row's keys cannot be read (the single statement answers).
common::Result<std::optional<std::vector<FoundHit>>> run_ranked(
    db::Connection& conn, const std::string& match, const std::string& filters,
    const std::vector<std::string>& filter_params, std::int64_t limit) {
  // Every match of the index with its rank; no block row is read.
  std::vector<std::pair<std::int64_t, double>> ranks;
  {
    std::optional<db::Statement> own;
    auto prepared = db::prepare_kept(
        conn, "SELECT rowid, bm25(blocks_fts) FROM blocks_fts WHERE blocks_fts MATCH ?", own);
    if (!prepared) return prepared.failure();
    db::Statement* st = *prepared;
    st->bind(1, match);
    while (true) {
      auto more = st->step();
      if (!more) return more.failure();
      if (!*more) break;
      ranks.emplace_back(st->column_int64(0), st->column_double(1));
    }
  }
  // Best rank first, the index's order among equals.
  std::sort(ranks.begin(), ranks.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::optional<db::Statement> own_probe;
  auto prepared = db::prepare_kept(
      conn, "SELECT b.id, b.block_index FROM blocks b WHERE b.rowid = ? AND " + filters, own_probe);
  if (!prepared) return prepared.failure();
  db::Statement* probe = *prepared;
  std::vector<RankedRow> rows;
  std::optional<double> cut;
  for (const auto& [rowid, rank] : ranks) {
    if (cut && rank > *cut) break;
    probe->reset();
    int i = 0;
    probe->bind(++i, rowid);
    for (const auto& p : filter_params) probe->bind(++i, p);
    auto row = probe->step();
    if (!row) return row.failure();
    if (!*row) continue;
    if (rows.size() == kMaxRankedRows) return std::optional<std::vector<FoundHit>>();
    db::RowReader r(*probe);
    RankedRow ranked{.rank = rank,
                     .rowid = rowid,
                     .block_id = r.text(0),
                     .block_index = r.int64(1),
                     .doc_title = std::nullopt,
                     .seq_page_num = std::nullopt};
    if (!r.ok()) return std::optional<std::vector<FoundHit>>();
    rows.push_back(std::move(ranked));
    if (!cut && rows.size() == static_cast<std::size_t>(limit)) cut = rank;
  }
  auto keys = read_tie_keys(conn, rows);
  if (!keys) return keys.failure();
  if (!*keys) return std::optional<std::vector<FoundHit>>();
  std::stable_sort(rows.begin(), rows.end(), ranked_before);
  if (rows.size() > static_cast<std::size_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
  std::vector<FoundHit> hits;
  hits.reserve(rows.size());
  for (auto& r : rows) {
    FoundHit f;
    f.hit.block_id = std::move(r.block_id);
    f.hit.match_source = "lexical";
    f.unread.emplace(r.rowid, r.rank);
    hits.push_back(std::move(f));
  }
  return std::optional<std::vector<FoundHit>>(std::move(hits));
}

// Reads the rows of the unread hits among the first `count` (all when none) with one reused
// lookup; a row gone meanwhile drops its hit.
common::Status read_unread(db::Connection& conn, std::vector<FoundHit>& hits,
                           std::optional<std::int64_t> count) {
  const std::size_t n =
      count ? std::min(hits.size(), static_cast<std::size_t>(*count)) : hits.size();
  std::optional<db::Statement> own;
  db::Statement* st = nullptr;
  std::vector<FoundHit> out;
  out.reserve(hits.size());
  for (std::size_t k = 0; k < hits.size(); ++k) {
    if (k >= n || !hits[k].unread) {
      out.push_back(std::move(hits[k]));
      continue;
    }
    if (st == nullptr) {
      auto prepared = db::prepare_kept(conn,
                                       std::string("SELECT ") + kHitColumns +
                                           ", ROUND(?, 4) AS bm25_score FROM blocks b" + kHitJoins +
                                           " WHERE b.rowid = ?",
                                       own);
      if (!prepared) return prepared.failure();
      st = *prepared;
    }
    st->reset();
    st->bind(1, hits[k].unread->second);
    st->bind(2, hits[k].unread->first);
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) continue;
    auto hit = read_hit(*st, true, false);
    if (!hit) return hit.failure();
    FoundHit read = std::move(*hit);
    read.hit.semantic_score = hits[k].hit.semantic_score;
    read.hit.match_source = hits[k].hit.match_source;
    out.push_back(std::move(read));
  }
  hits = std::move(out);
  return common::ok_status();
}

common::Result<Lexical> run_lexical(db::Connection& conn, const std::string& case_id,
                                    const std::vector<std::string>& tokens,
                                    const std::optional<std::string>& doc_id,
                                    const std::optional<std::string>& section_key,
                                    std::optional<std::int64_t> sql_limit) {
  std::vector<std::string> long_tokens, short_tokens;
  for (const auto& t : tokens) (char_count(t) >= 3 ? long_tokens : short_tokens).push_back(t);

  // The statement is assembled from fixed pieces only; every value travels as a parameter.
  std::vector<std::string> where;
  std::vector<std::string> params;
  bool by_grams = false;
  if (!long_tokens.empty()) {
    where.emplace_back("blocks_fts MATCH ?");
    params.push_back(fts_phrase_query(long_tokens));
  } else if (!doc_id) {
    // Only short words, over the whole project: the character-gram index gives the candidates
    // that LIKE checks below, in rowid order like the plain scan, so the hits and their order
    // are the scan's. (Within one document the scan is short already.)
    auto clause = gram_clause(conn, short_tokens, params);
    if (!clause) return clause.failure();
    by_grams = !clause->empty();
    if (by_grams) where.push_back(std::move(*clause));
  }
  // With the candidates in hand, the project test reads each candidate's row; the unary plus
  // keeps the engine from probing the project index for every candidate first.
  where.emplace_back(by_grams ? "+b.case_id = ?" : "b.case_id = ?");
  params.push_back(case_id);
  if (doc_id) {
    where.emplace_back("b.doc_id = ?");
    params.push_back(*doc_id);
  }
  if (section_key) {
    where.emplace_back("b.section_key = ?");
    params.push_back(*section_key);
  }
  // Short words are looked for in the search form of the text (blocks_search), as the indexes
  // hold it; a database without one (not brought up to the schema) has the text alone.
  auto folded_text = has_search_text(conn);
  if (!folded_text) return folded_text.failure();
  for (const auto& t : short_tokens) {
    where.emplace_back(*folded_text ? "(SELECT s.search_text FROM blocks_search s WHERE "
                                      "s.block_rowid = b.rowid) LIKE ? ESCAPE '\\'"
                                    : "b.content_text LIKE ? ESCAPE '\\'");
    params.push_back("%" + db::escape_like(t) + "%");
  }
  std::string joined;
  for (const auto& w : where) joined += (joined.empty() ? "" : " AND ") + w;

  Lexical out;
  std::optional<ReadTransaction> snapshot;
  if (!long_tokens.empty() && sql_limit) {
    snapshot.emplace(conn);
    // The clauses after the index's, on the block row.
    std::string filters;
    for (std::size_t k = 1; k < where.size(); ++k)
      filters += (filters.empty() ? "" : " AND ") + where[k];
    const std::vector<std::string> filter_params(params.begin() + 1, params.end());
    auto ranked = run_ranked(conn, params.front(), filters, filter_params, *sql_limit);
    if (!ranked) return ranked.failure();
    if (*ranked) {
      out.hits = std::move(**ranked);
      out.mode = short_tokens.empty() ? "fts5_trigram" : "fts5_trigram+like";
      return out;
    }
  }
  std::string sql = std::string("SELECT ") + kHitColumns;
  if (!long_tokens.empty()) {
    sql +=
        ", ROUND(bm25(blocks_fts), 4) AS bm25_score FROM blocks_fts JOIN blocks b ON b.rowid = "
        "blocks_fts.rowid";
    sql += kHitJoins;
    sql += " WHERE " + joined +
           " ORDER BY bm25(blocks_fts) ASC, d.doc_title ASC, p.seq_page_num ASC, b.block_index ASC";
    out.mode = short_tokens.empty() ? "fts5_trigram" : "fts5_trigram+like";
  } else {
    sql += ", NULL AS bm25_score FROM blocks b";
    sql += kHitJoins;
    sql += " WHERE " + joined + " ORDER BY d.doc_title ASC, p.seq_page_num ASC, b.block_index ASC";
    out.mode = "exact_substring_short_cjk";
  }
  if (sql_limit) sql += " LIMIT ?";

  auto st = conn.prepare(sql);
  if (!st) return st.failure();
  int i = 0;
  for (const auto& p : params) st->bind(++i, p);
  if (sql_limit) st->bind(++i, *sql_limit);
  if (auto read = read_lexical_rows(*st, out.hits); !read) return read.failure();
  return out;
}

std::string normalized_mode(const std::optional<std::string>& mode) {
  std::string m(common::utf8::trim(mode.value_or("hybrid")));
  for (char& c : m) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return m;
}

std::optional<std::string> filter(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// The hits to answer, from `from`, at most `count` of them (all the rest when none), with
// their snippets.
std::vector<SearchHit> answer_window(std::vector<FoundHit> found, std::size_t from,
                                     std::optional<std::int64_t> count,
                                     const std::vector<std::string>& tokens) {
  std::vector<SearchHit> out;
  if (from >= found.size()) return out;
  std::size_t to = found.size();
  if (count && static_cast<std::size_t>(*count) < to - from) to = from + *count;
  out.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) out.push_back(with_snippet(std::move(found[i]), tokens));
  return out;
}

common::Result<std::unordered_map<std::string, FoundHit>> load_by_ids(
    db::Connection& conn, const std::vector<std::string>& block_ids) {
  std::unordered_map<std::string, FoundHit> out;
  if (block_ids.empty()) return out;
  std::optional<db::Statement> own;
  auto prepared = db::prepare_kept(
      conn, std::string("SELECT ") + kHitColumns + " FROM blocks b" + kHitJoins + " WHERE b.id = ?",
      own);
  if (!prepared) return prepared.failure();
  db::Statement* st = *prepared;
  for (const auto& id : block_ids) {
    st->reset();
    st->bind(1, id);
    auto more = st->step();
    if (!more) return more.failure();
    if (!*more) continue;
    auto hit = read_hit(*st, false, true);
    if (!hit) return hit.failure();
    std::string key = hit->hit.block_id;
    out.insert_or_assign(std::move(key), std::move(*hit));
  }
  st->reset();
  return out;
}

common::Result<std::vector<FoundHit>> semantic_hits(db::Connection& conn,
                                                    const std::vector<VectorHit>& pairs) {
  std::vector<std::string> ids;
  ids.reserve(pairs.size());
  for (const auto& p : pairs) ids.push_back(p.block_id);
  auto loaded = load_by_ids(conn, ids);
  if (!loaded) return loaded.failure();
  std::vector<FoundHit> hits;
  for (const auto& p : pairs) {
    auto it = loaded->find(p.block_id);
    if (it == loaded->end()) continue;  // deleted since the scan
    it->second.hit.semantic_score = p.score;
    hits.push_back(std::move(it->second));
    loaded->erase(it);
  }
  return hits;
}

common::Result<std::vector<FoundHit>> fuse(db::Connection& conn, std::vector<FoundHit> lexical,
                                           const std::vector<VectorHit>& vectors,
                                           std::optional<std::int64_t> limit) {
  struct Fused {
    std::string block_id;
    double score = 0;
    std::optional<std::size_t> lexical_at;
    std::optional<double> vector_score;
  };
  std::vector<Fused> fused;  // lexical blocks in their order, then vector-only blocks
  std::unordered_map<std::string, std::size_t> at;
  auto slot = [&](const std::string& id) -> Fused& {
    auto [it, inserted] = at.emplace(id, fused.size());
    if (inserted) {
      fused.push_back(Fused{
          .block_id = id, .score = 0.0, .lexical_at = std::nullopt, .vector_score = std::nullopt});
    }
    return fused[it->second];
  };
  for (std::size_t k = 0; k < lexical.size(); ++k) {
    Fused& f = slot(lexical[k].hit.block_id);
    f.score += kLexicalWeight / (kRrfK + static_cast<double>(k + 1));
    if (!f.lexical_at) f.lexical_at = k;
  }
  for (std::size_t k = 0; k < vectors.size(); ++k) {
    Fused& f = slot(vectors[k].block_id);
    f.score += 1.0 / (kRrfK + static_cast<double>(k + 1));
    if (!f.vector_score) f.vector_score = vectors[k].score;
  }

  // Equal fused scores keep the order above: lexical rank first, then vector rank.
  std::stable_sort(fused.begin(), fused.end(),
                   [](const Fused& a, const Fused& b) { return a.score > b.score; });
  if (limit && fused.size() > static_cast<std::size_t>(*limit)) fused.resize(*limit);
  // The blocks only the vector scan found, of those answered, in one statement.
  std::vector<std::string> vector_only;
  for (const auto& f : fused)
    if (!f.lexical_at) vector_only.push_back(f.block_id);
  auto loaded = load_by_ids(conn, vector_only);
  if (!loaded) return loaded.failure();
  std::vector<FoundHit> hits;
  hits.reserve(fused.size());
  for (auto& f : fused) {
    if (f.lexical_at) {
      FoundHit h = std::move(lexical[*f.lexical_at]);
      if (f.vector_score) {
        h.hit.semantic_score = f.vector_score;
        h.hit.match_source = "both";
      }
      hits.push_back(std::move(h));
    } else if (auto it = loaded->find(f.block_id); it != loaded->end()) {
      it->second.hit.semantic_score = f.vector_score;
      hits.push_back(std::move(it->second));
    }
  }
  return hits;
}

// Connections kept open between searches, a few per database file, so that a search finds the
// engine's page cache and the mapping of the file as the last one left them. Each search has a
// connection of its own for as long as it runs; a file replaced at the same path gets new ones.
class SearchConnections {
 public:
  class Lease {
   public:
    Lease(SearchConnections& pool, std::string key, FileId id, db::Connection conn,
          db::KeptStatements statements = {})
        : pool_(pool),
          key_(std::move(key)),
          id_(id),
          conn_(std::move(conn)),
          statements_(std::move(statements)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.give_back(std::move(key_), id_, std::move(conn_), std::move(statements_)); }
    db::Connection& conn() { return conn_; }
    db::KeptStatements& statements() { return statements_; }

   private:
    SearchConnections& pool_;
    std::string key_;
    FileId id_;
    db::Connection conn_;
    db::KeptStatements statements_;  // after the connection: finalized before it closes
  };

  static SearchConnections& instance() {
    static SearchConnections* pool = new SearchConnections();  // lives for the process
    return *pool;
  }

  common::Result<std::unique_ptr<Lease>> take(const std::filesystem::path& db_path) {
    const std::string key = db_path.string();
    struct stat st {};
    const bool exists = ::stat(key.c_str(), &st) == 0;
    const FileId id{exists ? st.st_dev : 0, exists ? st.st_ino : 0};
    if (exists) {
      std::lock_guard lock(mu_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->key == key && it->id == id) {
          db::Connection conn = std::move(it->conn);
          db::KeptStatements statements = std::move(it->statements);
          idle_.erase(it);
          return std::make_unique<Lease>(*this, key, id, std::move(conn), std::move(statements));
        }
      }
    }
    auto conn = db::open_conn(db_path);
    if (!conn) return conn.failure();
    // The search only reads: pages are read in place from the mapped file, not copied in.
    (void)conn->exec("PRAGMA mmap_size = " + std::to_string(kSearchMapBytes));
    return std::make_unique<Lease>(*this, key, id, std::move(*conn));
  }

 private:
  struct Kept {
    std::string key;
    FileId id;
    db::Connection conn;
    db::KeptStatements statements;  // after the connection: finalized before it closes
  };

  void give_back(std::string key, FileId id, db::Connection conn, db::KeptStatements statements) {
    if (!conn.is_open() || id.ino == 0 || sqlite3_get_autocommit(conn.raw()) == 0) {
      statements.by_text.clear();  // before the connection closes
      return;
    }
    std::lock_guard lock(mu_);
    std::erase_if(idle_, [&](const Kept& k) { return k.key == key && !(k.id == id); });
    if (idle_.size() >= kKeptConnections) idle_.erase(idle_.begin());  // the oldest goes
    idle_.push_back(Kept{std::move(key), id, std::move(conn), std::move(statements)});
  }

  std::mutex mu_;
  std::vector<Kept> idle_;
};

// Lets a newer search of the same channel stop this one inside the engine.
class StopWatch {
 public:
  StopWatch(db::Connection& conn, const StopFlag& flag) : conn_(conn), flag_(flag) {
    if (flag_) sqlite3_progress_handler(conn_.raw(), 2000, &StopWatch::check, flag_.get());
  }
  ~StopWatch() {
    if (flag_) sqlite3_progress_handler(conn_.raw(), 0, nullptr, nullptr);
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  bool stopped() const { return flag_ && flag_->load(); }

 private:
  static int check(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }
  db::Connection& conn_;
  StopFlag flag_;
};

}  // namespace

common::OJson to_json(const SearchHit& h) {
  common::OJson j = common::OJson::object();
  j["block_id"] = h.block_id;
  j["doc_id"] = common::or_null(h.doc_id);
  j["doc_title"] = common::or_null(h.doc_title);
  j["doc_type"] = common::or_null(h.doc_type);
  j["seq_page_num"] = common::or_null(h.seq_page_num);
  j["printed_page_label"] = common::or_null(h.printed_page_label);
  j["overprint_num"] = common::or_null(h.overprint_num);
  j["image_rel_path"] = common::or_null(h.image_rel_path);
  j["section_key"] = common::or_null(h.section_key);
  j["block_type"] = h.block_type;
  j["bm25_score"] = common::or_null(h.bm25_score);
  j["semantic_score"] = common::or_null(h.semantic_score);
  j["match_source"] = h.match_source;
  j["bbox"] = h.bbox ? db::to_json(*h.bbox) : common::OJson(nullptr);
  j["snippet"] = h.snippet;
  j["match_ranges"] = ranges_json(h.match_ranges);
  j["match_texts"] = h.match_texts;
  j["snippet_ranges"] = ranges_json(h.snippet_ranges);
  return j;
}

common::OJson to_json(const SearchResponse& r) {
  common::OJson j = common::OJson::object();
  j["case_id"] = r.case_id;
  j["query"] = r.query;
  j["effective_mode"] = r.effective_mode;
  j["total_hits"] = r.total_hits;
  common::OJson hits = common::OJson::array();
  for (const auto& h : r.hits) hits.push_back(to_json(h));
  j["hits"] = std::move(hits);
  if (r.total_matches) j["total_matches"] = *r.total_matches;
  if (r.offset) j["offset"] = *r.offset;
  return j;
}

common::Result<std::unordered_map<std::string, SearchHit>> fetch_blocks_by_ids(
    db::Connection& conn, const std::vector<std::string>& block_ids,
    const std::vector<std::string>& tokens) {
  auto loaded = load_by_ids(conn, block_ids);
  if (!loaded) return loaded.failure();
  std::unordered_map<std::string, SearchHit> out;
  for (auto& [id, found] : *loaded) out.emplace(id, with_snippet(std::move(found), tokens));
  return out;
}

common::Result<SearchResponse> search_evidence(const std::filesystem::path& db_path,
                                               const SearchQuery& q, const SearchControl& control) {
  if (auto problem = check_query_text(q.query)) {
    return query_problem_error(*problem, control.lang);
  }
  SearchResponse resp;
  resp.case_id = q.case_id;
  resp.query = q.query;
  resp.effective_mode = "fts5_trigram";
  const std::vector<std::string> typed = tokenize_query(q.query);
  if (typed.size() > max_query_terms()) {
    return query_problem_error(QueryProblem{QueryProblemKind::kTooManyTerms, typed.size()},
                               control.lang);
  }
  // The words are looked up in their search form, as the text is indexed.
  const std::vector<std::string> tokens = fold_tokens(typed);
  const bool windowed = control.offset.has_value();
  const std::size_t from =
      windowed ? static_cast<std::size_t>(std::max<std::int64_t>(*control.offset, 0)) : 0;
  if (windowed) {
    resp.offset = static_cast<std::int64_t>(from);
    resp.total_matches = 0;
  }
  if (tokens.empty()) return resp;

  const std::string mode = normalized_mode(q.mode);
  const std::optional<std::int64_t> given =
      q.limit && *q.limit > 0 ? q.limit : std::optional<std::int64_t>{};
  // A window is cut from the whole result: the search itself runs without a limit.
  const std::optional<std::int64_t> limit = windowed ? std::nullopt : given;
  const std::optional<std::int64_t> window = windowed ? given : std::nullopt;
  const auto doc_id = filter(q.doc_id);
  const auto section_key = filter(q.section_key);

  auto lease = SearchConnections::instance().take(db_path);
  if (!lease) return lease.failure();
  db::Connection* conn = &(*lease)->conn();
  // Blocks written since their text was last folded (by another process, or as the engine was
  // told directly) get their search form first, one batch of them, when no other writer holds
  // the database: after a large import the first search does not pay for every block. The rest
  // are found as their text is written until a later search or the schema check folds them.
  // Its question whether any text waits is one of the connection's kept statements.
  {
    const db::KeepStatements kept((*lease)->statements(), *conn);
    (void)db::fold_pending_search_text(*conn, 0, db::kSearchFoldBatch);
  }
  const StopWatch watch(*conn, control.stop);
  // Every statement of the search reads one snapshot, and the file's locks are taken once.
  const ReadTransaction snapshot(*conn);
  // Declared after the snapshot: every statement is reset before it ends.
  const db::KeepStatements kept((*lease)->statements(), *conn);
  const common::Error superseded =
      query_problem_error(QueryProblem{QueryProblemKind::kSuperseded, 0}, control.lang);
  auto finish = [&](std::vector<FoundHit> found) -> common::Result<SearchResponse> {
    // Only a search with a limit and without a window has unread hits.
    auto read = read_unread(*conn, found, limit);
    if (watch.stopped()) return superseded;
    if (!read) return read.failure();
    if (windowed) resp.total_matches = static_cast<std::int64_t>(found.size());
    resp.hits = answer_window(std::move(found), from, windowed ? window : limit, tokens);
    resp.total_hits = static_cast<std::int64_t>(resp.hits.size());
    return std::move(resp);
  };

  if (mode == "semantic") {
    const auto pairs =
        run_semantic_vector_scan(*conn, q.case_id, q.query, doc_id, section_key,
                                 limit ? static_cast<std::size_t>(*limit) : kNoLimit);
    auto hits = semantic_hits(*conn, pairs);
    if (watch.stopped()) return superseded;
    if (!hits) return hits.failure();
    resp.effective_mode = hits->empty() ? "semantic_unindexed" : "semantic_vector";
    return finish(std::move(*hits));
  }

  const bool hybrid = mode == "hybrid";
  std::optional<std::int64_t> sql_limit = limit;
  if (limit && hybrid) {
    sql_limit = *limit > std::numeric_limits<std::int64_t>::max() / 2
                    ? std::numeric_limits<std::int64_t>::max()
                    : *limit * 2;
  }
  // A hybrid search's compact vector scan runs on the worker while this thread reads the
  // lexical matches; the exact scores are read here afterwards.
  std::optional<VectorScan> scan;
  std::optional<SideTask> beside;
  if (hybrid) {
    const std::size_t vector_limit =
        !limit ? kHybridVectorUnlimited
               : (*limit >= static_cast<std::int64_t>(kHybridVectorCap / 2)
                      ? kHybridVectorCap
                      : static_cast<std::size_t>(*limit) * 2);
    scan.emplace(*conn, q.case_id, q.query, doc_id, section_key, vector_limit);
    beside.emplace([&scan] { scan->compact(nullptr); });
    beside->start();
  }
  auto lexical = run_lexical(*conn, q.case_id, tokens, doc_id, section_key, sql_limit);
  if (watch.stopped()) return superseded;
  if (!lexical) return lexical.failure();
  resp.effective_mode = lexical->mode;

  std::vector<VectorHit> vectors;
  if (hybrid) {
    beside->join();
    vectors = scan->finish(*conn);
  }
  if (watch.stopped()) return superseded;
  if (vectors.empty()) return finish(std::move(lexical->hits));
  auto fused = fuse(*conn, std::move(lexical->hits), vectors, limit);
  if (watch.stopped()) return superseded;
  if (!fused) return fused.failure();
  resp.effective_mode = "hybrid_rrf";
  return finish(std::move(*fused));
}

}  // namespace search
