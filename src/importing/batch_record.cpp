/*
 * Keeps the on-disk trace of a batch import and reads back the traces of batches that were cut
 * off. While a batch runs, a locked file of JSON lines takes its items first, then a line for each
 * end noted, and it is unlinked when the batch finishes. Listing and claiming try the same lock
 * without waiting: getting it means no job holds the record, so its text can be parsed and the
 * later lines laid over the items. Listing also compares the batch with the project as it stands
 * now and unlinks records with nothing left.
 */
#include "importing/batch_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <set>
#include <unordered_set>
#include <string>
#include <system_error>
#include <utility>

#include "common/json_parse.h"
#include "db/ignored_files.h"
#include "files/file_ops.h"
#include "importing/import_scan.h"
#include "importing/moved_files.h"

namespace importing {
namespace {

namespace fs = std::filesystem;

// A record's first line is bounded by the batch's items; these bound what a record read from
// the disk may hold.
constexpr std::size_t kMaxRecordBytes = 64u << 20;
constexpr std::size_t kMaxRecordItems = 100000;

// Ended is wider than stored: "failed" and "cancelled" are ends, yet such an item still counts as
// remaining and is offered again. The empty state of an item that never ended is neither.
bool is_ended_state(std::string_view s) {
  return s == "done" || s == "needs_attention" || s == "failed" || s == "cancelled";
}
bool is_stored_state(std::string_view s) { return s == "done" || s == "needs_attention"; }

// The item as the first line holds it. Its state is left out, since ends are told only by the
// later lines, and absent optional texts get no key, which opt_text reads back as none.
common::Json item_json(const RecordedItem& it) {
  common::Json j = {{"item_id", it.item_id},
                    {"pdf_path", it.pdf_path},
                    {"file_name", it.file_name},
                    {"replace", it.replace}};
  if (it.pages) j["pages"] = *it.pages;
  const std::pair<const char*, const std::optional<std::string>*> prov[] = {
      {"submitting_party", &it.provenance.submitting_party},
      {"party_reason", &it.provenance.party_reason},
      {"material_role", &it.provenance.material_role},
      {"pinned_folder_key", &it.provenance.pinned_folder_key}};
  for (const auto& [key, value] : prov)
    if (*value) j[key] = **value;
  return j;
}

// A missing key and a value of another type both read as none, so a damaged field never throws
// here.
std::optional<std::string> opt_text(const common::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text(const common::Json& j, const char* key) { return opt_text(j, key).value_or(""); }

// A write may take only part of the text, so the rest is sent until nothing is left. An
// interrupted call is tried again; a result of 0 counts as a failure, or the loop could spin
// without progress.
bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from the start whatever the descriptor's position. The size is checked after each block,
// so an oversized file is given up soon after it passes the bound instead of being loaded whole.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxRecordBytes) return std::nullopt;
  }
  return out;
}

// The batch a record's text holds, with each item's last noted end; none for a text that is
// not a record (a partial last line, written as the process died, is passed over).
std::optional<RecordedBatch> parse_record(const std::string& data) {
  const auto nl = data.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  common::Json head = common::try_parse_json(data.substr(0, nl));
  if (!head.is_object()) return std::nullopt;
  RecordedBatch b;
  b.job_id = text(head, "job_id");
  b.case_id = text(head, "case_id");
  if (auto t = head.find("started_at"); t != head.end() && t->is_number_integer())
    b.started_at = t->get<std::int64_t>();
  if (auto r = head.find("resume"); r != head.end() && r->is_boolean()) b.resume = r->get<bool>();
  auto items = head.find("items");
  // Without a valid id, a project or an item list the batch could not be offered or continued, so
  // the whole text is refused. A missing start time or resume flag only keeps its default.
  if (!is_job_id(b.job_id) || b.case_id.empty() || items == head.end() || !items->is_array() ||
      items->size() > kMaxRecordItems)
    return std::nullopt;
  for (const auto& j : *items) {
    if (!j.is_object()) return std::nullopt;
    RecordedItem it;
    it.item_id = text(j, "item_id");
    it.pdf_path = text(j, "pdf_path");
    it.file_name = text(j, "file_name");
    it.pages = opt_text(j, "pages");
    if (auto r = j.find("replace"); r != j.end() && r->is_boolean()) it.replace = r->get<bool>();
    it.provenance.submitting_party = opt_text(j, "submitting_party");
    it.provenance.party_reason = opt_text(j, "party_reason");
    it.provenance.material_role = opt_text(j, "material_role");
    it.provenance.pinned_folder_key = opt_text(j, "pinned_folder_key");
    // One item without a path refuses the whole record: skipping it would shift the items after
    // it, and the later lines find their items by index.
    if (it.pdf_path.empty()) return std::nullopt;
    b.items.push_back(std::move(it));
  }
  std::size_t at = nl + 1;
  while (at < data.size()) {
    const auto end = data.find('\n', at);
    if (end == std::string::npos) break;  // cut short as the process died
    common::Json line = common::try_parse_json(data.substr(at, end - at));
    at = end + 1;
    if (!line.is_object()) continue;
    auto index = line.find("item");
    const std::string state = text(line, "state");
    // Lines that name no item or no known end are passed over, as is an index past the list below.
    // When an item has several lines, the last one wins.
    if (index == line.end() || !index->is_number_unsigned() || !is_ended_state(state)) continue;
    const auto i = index->get<std::uint64_t>();
    if (i < b.items.size()) b.items[i].state = state;
  }
  return b;
}

// The id becomes part of a file name, so callers check it with is_job_id first.
fs::path record_path(const fs::path& db_path, const std::string& job_id) {
  return batch_records_dir(db_path) / (job_id + ".jsonl");
}

// False for a batch without items too, which makes the listing remove its record.
bool has_remaining(const RecordedBatch& b) {
  return std::any_of(b.items.begin(), b.items.end(),
                     [](const RecordedItem& it) { return !is_stored_state(it.state); });
}

// What happened since the batch was cut off, as the project tells it now: a file that moved with
// the project's folder is offered from its new place, and a file whose content the project holds
// (stored by another core, or by a later batch) counts as stored.
void look_at_project(const fs::path& db_path, RecordedBatch& b) {
  const FolderMoves moves = FolderMoves::of(db_path, b.case_id);
  // Filled at the first item not stored, so a batch whose items are all stored costs no query. A
  // failed query leaves the set empty: nothing is then hashed or marked, and the items stay on
  // offer.
  std::optional<std::unordered_set<std::string>> held;
  for (RecordedItem& it : b.items) {
    if (is_stored_state(it.state)) continue;
    // The new place must be set before the hashing below, which reads the file at this path. These
    // changes live in memory only; the record on disk is not rewritten.
    if (auto moved = moves.moved(it.pdf_path)) it.pdf_path = moved->string();
    if (!held) {
      auto hashes = db::list_case_ingested_hashes(db_path, b.case_id);
      held = hashes ? std::move(*hashes) : std::unordered_set<std::string>();
    }
    if (held->empty()) continue;
    if (auto digest = sha256_file_lower(it.pdf_path); digest && held->count(*digest)) {
      it.state = "done";
    }
  }
}

}  // namespace

bool is_job_id(std::string_view id) {
  // The length is tested first, so the prefix and the 10 characters after it are there to be read:
  // 4 + 10 = 14.
  if (id.size() != 14 || id.substr(0, 4) != "job_") return false;
  return std::all_of(id.begin() + 4, id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path batch_records_dir(const fs::path& db_path) {
  // A bare file name such as "app.db" has no parent, so its records go to "./import_batches".
  fs::path base = db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
  return base / "import_batches";
}

// Failed and cancelled items are listed as remaining with their state, not counted as done. With 5
// items, of which 2 are done, 1 needs attention, 1 failed and 1 never ended, total is 5, done is 3
// and remaining holds 2.
common::OJson to_json(const RecordedBatch& b) {
  common::OJson j = common::OJson::object();
  j["job_id"] = b.job_id;
  j["case_id"] = b.case_id;
  j["started_at"] = b.started_at;
  j["resume"] = b.resume;
  j["total"] = b.items.size();
  j["done"] = std::count_if(b.items.begin(), b.items.end(),
                            [](const RecordedItem& it) { return is_stored_state(it.state); });
  common::OJson remaining = common::OJson::array();
  for (const auto& it : b.items) {
    if (is_stored_state(it.state)) continue;
    common::OJson r = common::OJson::object();
    r["item_id"] = it.item_id;
    r["pdf_path"] = it.pdf_path;
    r["file_name"] = it.file_name;
    r["pages"] = common::or_null(it.pages);
    r["replace"] = it.replace;
    r["submitting_party"] = common::or_null(it.provenance.submitting_party);
    r["party_reason"] = common::or_null(it.provenance.party_reason);
    r["material_role"] = common::or_null(it.provenance.material_role);
    r["pinned_folder_key"] = common::or_null(it.provenance.pinned_folder_key);
    r["state"] = it.state;
    remaining.push_back(std::move(r));
  }
  j["remaining"] = std::move(remaining);
  return j;
}

std::optional<BatchRecord> BatchRecord::start(const fs::path& db_path, const RecordedBatch& batch) {
  try {
    if (!is_job_id(batch.job_id)) return std::nullopt;
    const fs::path path = record_path(db_path, batch.job_id);
    // The lock comes before the truncation below, so a record that another holder has locked is
    // never emptied.
    auto lock = platform::lock_file(path, {.wait = false, .make_folder = true});
    if (!lock) return std::nullopt;
    common::Json items = common::Json::array();
    for (const auto& it : batch.items) items.push_back(item_json(it));
    common::Json head = {{"job_id", batch.job_id},
                         {"case_id", batch.case_id},
                         {"started_at", batch.started_at},
                         {"resume", batch.resume},
                         {"items", std::move(items)}};
    // An indent of -1 keeps the JSON on one line, and line breaks inside strings are escaped, so
    // the first newline in the file ends the head. Bytes that are not UTF-8, possible in a path,
    // are replaced; the default handler would throw.
    const std::string line =
        head.dump(-1, ' ', false, common::Json::error_handler_t::replace) + "\n";
    if (::ftruncate(lock->fd(), 0) != 0 || !write_all(lock->fd(), line)) {
      ::unlink(path.c_str());
      return std::nullopt;
    }
    return BatchRecord(path, std::move(*lock));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void BatchRecord::item_ended(std::size_t index, std::string_view state) {
  // Also true of a moved-from record, whose lock now belongs to another object.
  if (finished_) return;
  // The state is put in unescaped, so it must be one of the plain state words; parse_record
  // ignores others. Index 3 ending well gives {"item":3,"state":"done"}.
  const std::string line =
      "{\"item\":" + std::to_string(index) + ",\"state\":\"" + std::string(state) + "\"}\n";
  (void)::lseek(lock_.fd(), 0, SEEK_END);
  (void)write_all(lock_.fd(), line);  // a record that misses a line offers that item again
}

void BatchRecord::finish() {
  // Makes a second call harmless: the destructor calls this again after an explicit finish, and a
  // moved-from record must not unlink the file its successor holds.
  if (finished_) return;
  finished_ = true;
  ::unlink(path_.c_str());  // removed while locked: no one can take it up meanwhile
}

std::vector<RecordedBatch> list_interrupted_batches(
    const fs::path& db_path, const std::optional<std::vector<std::string>>& case_ids) {
  std::vector<RecordedBatch> out;
  std::error_code ec;
  fs::directory_iterator it(batch_records_dir(db_path), ec);
  // A folder that does not exist yet, or cannot be opened, simply means no batches.
  if (ec) return out;
  std::set<std::string> known;
  // A list that is given but empty knows no project, so every readable record without a holder is
  // removed; without a list, none is removed for its project.
  if (case_ids) known.insert(case_ids->begin(), case_ids->end());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    // 20 is the 14 characters of a job id plus the 6 of ".jsonl"; other files in the folder are
    // neither locked nor touched.
    if (name.size() != 20 || name.substr(14) != ".jsonl" || !is_job_id(name.substr(0, 14)))
      continue;
    auto lock = platform::lock_file(path, {.wait = false, .create = false});
    if (!lock) continue;  // its job runs still
    auto data = read_all(lock->fd());
    if (!data) continue;
    auto batch = parse_record(*data);
    if (!batch || batch->job_id != name.substr(0, 14)) continue;  // not a record: left alone
    // Skipped for a project not in the list: its record is removed just below, so hashing its
    // files would be wasted work.
    if (!case_ids || known.count(batch->case_id) != 0) look_at_project(db_path, *batch);
    if (!has_remaining(*batch) || (case_ids && known.count(batch->case_id) == 0)) {
      ::unlink(path.c_str());
      continue;
    }
    out.push_back(std::move(*batch));
  }
  // Directory order is unspecified, so batches begun in the same second are ordered by id to keep
  // the list stable.
  std::sort(out.begin(), out.end(), [](const RecordedBatch& a, const RecordedBatch& b) {
    return a.started_at != b.started_at ? a.started_at < b.started_at : a.job_id < b.job_id;
  });
  return out;
}

void ClaimedBatch::remove() const { ::unlink(path.c_str()); }

// The batch comes back as its file tells it, without look_at_project: paths and states are those
// recorded, not those the listing may have updated.
std::optional<ClaimedBatch> claim_interrupted_batch(const fs::path& db_path,
                                                    const std::string& job_id) {
  if (!is_job_id(job_id)) return std::nullopt;
  const fs::path path = record_path(db_path, job_id);
  auto lock = platform::lock_file(path, {.wait = false, .create = false});
  if (!lock) return std::nullopt;
  auto data = read_all(lock->fd());
  if (!data) return std::nullopt;
  auto batch = parse_record(*data);
  // A file that was removed while this took its lock is not the record any more.
  if (!batch || batch->job_id != job_id || !files::exists_no_follow(path)) return std::nullopt;
  return ClaimedBatch{path, std::move(*lock), std::move(*batch)};
}

bool dismiss_interrupted_batch(const fs::path& db_path, const std::string& job_id) {
  // Claiming first means a running job's record cannot be removed here, and the lock is held until
  // after the unlink.
  auto claimed = claim_interrupted_batch(db_path, job_id);
  if (!claimed) return false;
  claimed->remove();
  return true;
}

void remove_case_batch_records(const fs::path& db_path, const std::string& case_id) {
  // Listed without a project list, so no record goes merely for an unknown project. The listing
  // does not hand its locks on, so each record is claimed anew; one taken up meanwhile is left to
  // its taker.
  for (const RecordedBatch& b : list_interrupted_batches(db_path)) {
    if (b.case_id == case_id) dismiss_interrupted_batch(db_path, b.job_id);
  }
}

}  // namespace importing
