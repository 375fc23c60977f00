// The text indexes of block text. `blocks_search` holds the search form of each block's text
// (common/text_fold.h), kept by triggers on `blocks` and folded by the core and the stand-in;
// over it, the trigram index blocks_fts and the character-gram index blocks_grams (single
// characters and character bigrams, which give the candidate blocks for query words of one or
// two characters, as the trigram index cannot). core/schema.sql defines each: a table with the
// indexes, views and triggers named after it. A new database gets them from the whole schema;
// this brings them to databases that lack a part or hold an older definition of one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "db/sqlite.h"

namespace db {

// How far a rebuild of the text indexes has come: stage "fold" counts the blocks copied into the
// rebuilt indexes (their text folded when the search form is rebuilt) of all the blocks, from
// where a rebuild taken up had come; "trigram" and "grams" report each index put in place (done =
// total = the block count).
// A fold in steps that finds another writer holding the database reports "waiting" with its
// counts so far, again every kWaitingReportIntervalMs while it waits, and "fold" once it goes on.
// Every run that has reported ends with one last report: "done" (done = total), or "failed" with
// the failure's kind (empty when the engine's error has none) and the counts last reported.
struct SearchIndexProgress {
  std::string_view stage;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::string kind;
};
// The report as the interface reads it: stage, done and total, and the kind of a failure.
common::OJson to_json(const SearchIndexProgress& p);
using SearchIndexProgressSink = std::function<void(const SearchIndexProgress&)>;

// Where every rebuild of this process reports; none by default. The sink runs on the thread of
// the rebuild, one report at a time; once this returns, the sink before it gets no more reports
// (so a sink must not call this itself).
void set_search_index_progress(SearchIndexProgressSink sink);

// Brings each text index to the schema where the database has `blocks` but not every part of
// the index, or a part whose definition differs from the schema's. What needs no rows built is
// done at once: the parts of a project with no blocks yet, triggers of an earlier definition,
// missing indexes of the tables. An index whose rows must be built again is rebuilt beside the
// one in use (db/text_index_rebuild.cpp), by rebuild_text_indexes_in_steps: this only begins
// the rebuild, or leaves the one under way, whoever
// began it, as it is. Until the rebuilt index takes its place, searches use what the database
// had; an index in use that misses a part is not kept whole by its triggers and goes when the
// rebuild begins. One short write transaction. Answers whether a rebuild is under way. Errors are
// the engine's text.
common::Result<bool> prepare_block_text_indexes(Connection& conn);

// Runs the rebuild under way on the database at `db_path` to its end, in write transactions of
// at most a few hundred milliseconds with a pause after each, so that other writers (an import,
// an edit) and readers pass between them; no write made meanwhile is missed, and a rebuild stopped
// or killed at any point is taken up by the next run, by any process. One run of a database's
// rebuild copies at a time, whichever process or thread started it (a lock file beside the
// database, "-rebuild.lock"): another waits, reporting "waiting", and answers 0 once the rebuild
// has ended, or takes it up when the one copying stopped or died. The last transaction puts
// the rebuilt indexes in place of the old ones; then the write-ahead log's space is given back
// (PRAGMA wal_checkpoint(TRUNCATE), waiting a little for readers). Reports "fold" with the blocks
// copied so far of all, "waiting" while another writer holds the lock as a fold in steps does,
// "trigram" and "grams" for the indexes put in place, then "done"; a stop or a failure reports
// "failed" and leaves the rebuild to be taken up. Answers the rows copied (0 when no rebuild is
// under way).
common::Result<std::int64_t> rebuild_text_indexes_in_steps(const std::filesystem::path& db_path,
                                                           std::stop_token stop);

// Whether the schema object of this name is a part of a text index (its table, or an index,
// view or trigger named after it): made only with the rest of its index.
bool is_text_index_part(std::string_view name);

// Whether a rebuild of the text indexes is under way in the database.
common::Result<bool> text_index_rebuild_under_way(Connection& conn);

// When the database has no trigram index at all while a rebuild makes one (a database whose
// index was removed: nothing can answer a search meanwhile), runs the rebuild to its end as
// rebuild_text_indexes_in_steps does and answers true; answers false at once otherwise.
common::Result<bool> finish_missing_trigram_index(const std::filesystem::path& db_path);

// Pending texts a search folds before it runs: the cost it may add to one search (each text
// folded rewrites its terms in both text indexes: milliseconds for a paragraph). The rest
// stay searchable as written and are folded by later searches and the schema check.
inline constexpr std::int64_t kSearchFoldBatch = 256;

// Whether any block text waits to be folded. It is asked before every search, so where the
// caller keeps the connection's statements for this thread (db/kept_statements.h) it is one of
// them, prepared once for the connection; it is reset at once, holding no read snapshot.
common::Result<bool> any_pending_search_text(Connection& conn);

// Puts the search form in place of the block texts written since they were last folded
// (`folded` 0), every one or at most `at_most`, in one write transaction; answers how many were
// folded. Waits for the write lock at most `wait_ms` (the connection's timeout is restored
// after), and answers 0 without error when the database has no `blocks_search` or another writer
// holds the lock that long; any other refusal of the write is its error. Only a fold of every
// pending text reports its progress.
common::Result<std::int64_t> fold_pending_search_text(
    Connection& conn, int wait_ms, std::optional<std::int64_t> at_most = std::nullopt);

// How a fold in steps waits while another writer holds the database: it asks for the lock for
// kStepLockTryMs, then pauses (kWaitPauseFirstMs, doubling up to kWaitPauseMostMs) before it
// asks again, and hears a stop at once during a pause.
inline constexpr int kStepLockTryMs = 500;
inline constexpr int kWaitPauseFirstMs = 250;
inline constexpr int kWaitPauseMostMs = 4000;
// Often enough that the interface, which takes a long silence for a run that ended unreported,
// keeps showing the wait.
inline constexpr int kWaitingReportIntervalMs = 60'000;

// Folds every pending text of the database at `db_path` in write transactions of at most
// kSearchFoldBatch texts each, so that another writer waits at most one of them, until none is
// left or a stop is requested; waits for the lock as long as another writer holds it, saying so.
// Reports its progress (stage "fold", "waiting", then "done" or "failed") when there is anything
// to fold. Answers how many it folded; a stop before the end, or a failure other than a held lock
// (a database that cannot be written), is an error.
common::Result<std::int64_t> fold_pending_in_steps(const std::filesystem::path& db_path,
                                                   std::stop_token stop);

// Gives the search form of `text`, the text that block `block_id` is about to be written with
// in the caller's transaction, so that the block is indexed once, already folded. Never fails:
// a database without the table of given forms (or a write that does not use the form) leaves the
// block to be folded later, as a block written without it is. `drop_unused_search_text`, before
// the caller commits, takes away what no write used.
void give_search_text(Connection& conn, std::string_view block_id, std::string_view text);
void drop_unused_search_text(Connection& conn);

// Whether the database holds the character-gram index.
common::Result<bool> has_block_grams(Connection& conn);

}  // namespace db
