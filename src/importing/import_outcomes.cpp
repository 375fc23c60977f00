/*
 * Keeps a lasting record of how imported files ended, by listening to a batch's progress events on
 * their way to the application. An observer wraps the application's sink: it reads a progress
 * event, has it turned into a change, writes or deletes the row for that file in
 * case_import_outcomes, announces the change, and then passes the original event on. A file that
 * finished with nothing to check has its row removed, so the table holds what still needs the
 * user. The observers live in one locked, process-wide list, from which they are taken some time
 * after their batch ended or when they are dropped explicitly.
 */
#include "importing/import_outcomes.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "db/connection.h"
#include "db/row_reader.h"
#include "importing/import_item.h"

namespace importing {
namespace {

// The order is a contract: list_import_outcomes reads these columns as 0 to 11, and
// remember_import_outcome binds them as ?2 to ?13 after the case id. A column added or moved here
// must change in both.
constexpr std::string_view kColumns =
    "pdf_path, file_name, pages, state, failure_code, error_kind, error_fields_json, message, "
    "quality_json, final_note_json, job_id, ended_at";

// Parses without throwing. Empty text, which is how a null quality or note is stored, and
// malformed text both give the fallback.
common::Json parsed_or(const std::string& text, common::Json fallback) {
  if (text.empty()) return fallback;
  common::Json j = common::Json::parse(text, nullptr, false);
  return j.is_discarded() ? fallback : j;
}

// A missing key and a value that is not a string both read as empty, so callers need only one
// test.
std::string text_of(const common::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether a quality check leaves pages for the user to check (QualityCheck::all_passed read
// from the event's object).
bool leaves_pages_to_check(const common::Json& q) {
  // Without a check there is nothing to point the user to, so a completed item that sent none
  // counts as passed.
  if (!q.is_object()) return false;
  QualityCheck c;
  // A check without a status reads as empty, which is not "done", and so counts as leaving
  // something to check. With {"status": "done", "ocr_pages": 2} the answer is also true, because
  // of the two OCR pages.
  c.status = text_of(q, "status");
  auto count = [&](const char* key) -> std::uint32_t {
    auto it = q.find(key);
    return it != q.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0
               ? it->get<std::uint32_t>()
               : 0;
  };
  c.repaired_pages = count("repaired_pages");
  c.ocr_pages = count("ocr_pages");
  c.unextracted_pages = count("unextracted_pages");
  c.imageless_pages = count("imageless_pages");
  c.doubtful_pages = count("doubtful_pages");
  return !c.all_passed();
}

// Where one batch reports: the events pass on unchanged, each item's end is noted.
class OutcomeObserver final : public common::EventSink {
 public:
  // Copies the path and the request, so the caller's may go away, but keeps only a reference to
  // the sink, which must outlive this observer.
  OutcomeObserver(common::EventSink& app, std::filesystem::path db_path, BatchImportRequest request)
      : app_(app), db_path_(std::move(db_path)), request_(std::move(request)) {}

  void emit(const std::string& event, const std::string& payload_json) override {
    // Noting comes before passing on, so the row is already written, if it can be, when the
    // application receives the item's event.
    if (event == kImportProgressEvent) note(payload_json);
    app_.emit(event, payload_json);
  }

  // False while the batch has not reported its end, so a running batch is never swept away,
  // however long it takes.
  bool ended_before(std::chrono::steady_clock::time_point t) const {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_ && *ended_ < t;
  }

 private:
  void note(const std::string& payload_json) {
    try {
      const common::Json event = common::Json::parse(payload_json, nullptr, false);
      if (!event.is_object()) return;
      const std::string stage = text_of(event, "stage");
      if (stage == "batch_completed" || stage == "batch_cancelled") {
        // The lock is needed because the end is set by whichever thread emits, while ended_before
        // is asked by the thread that starts another batch.
        std::lock_guard<std::mutex> lock(mu_);
        ended_ = std::chrono::steady_clock::now();
        return;
      }
      auto change = outcome_of_event(event, request_);
      if (!change) return;
      // The path is passed along with the case, so forgetting removes this one file's row and
      // leaves the rest of the case alone.
      const common::Status st =
          change->forget ? forget_import_outcomes(db_path_, change->outcome.case_id,
                                                  change->outcome.pdf_path)
                         : remember_import_outcome(db_path_, change->outcome);
      if (!st) return;  // the outcome is not kept; the batch goes on as before
      common::Json announce{{"command", "import_outcome"},
                            {"caseId", change->outcome.case_id},
                            {"docId", nullptr},
                            {"pageId", nullptr},
                            {"id", nullptr}};
      // Sent only after the database write succeeded, so a listener that reloads finds the new
      // state. Invalid UTF-8 in the case id is replaced here instead of making dump throw.
      app_.emit("data-mutated", announce.dump(-1, ' ', false, common::Json::error_handler_t::replace));
    } catch (...) {
      // A note that cannot be made changes nothing of the batch.
    }
  }

  common::EventSink& app_;
  const std::filesystem::path db_path_;
  const BatchImportRequest request_;
  mutable std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> ended_;
};

// Every batch's observer; one whose batch ended a while ago is let go as a new batch starts
// (its job thread has long finished with it by then).
struct Observers {
  // Guards the list only; an observer's own end time has its own mutex.
  std::mutex mu;
  std::vector<std::unique_ptr<OutcomeObserver>> list;
};
Observers& observers() {
  static Observers* o = new Observers();  // never destroyed: job threads may outlive main
  return *o;
}
// With a batch that ended at 10:00:00, one starting at 10:01:30 keeps its observer and one
// starting at 10:02:01 frees it.
constexpr std::chrono::minutes kKeptAfterEnd{2};

}  // namespace

common::OJson to_json(const ImportOutcome& o) {
  common::OJson j = common::OJson::object();
  j["pdf_path"] = o.pdf_path;
  j["file_name"] = o.file_name;
  j["pages"] = common::or_null(o.pages);
  j["state"] = o.state;
  j["failure_code"] = o.failure_code;
  j["error_kind"] = o.error_kind;
  // Going through text converts between the two JSON types.
  j["error_fields"] = common::OJson::parse(o.error_fields.dump());
  j["message"] = o.message;
  j["quality"] = common::OJson::parse(o.quality.is_null() ? "null" : o.quality.dump());
  j["final_note"] = common::OJson::parse(o.final_note.is_null() ? "null" : o.final_note.dump());
  j["job_id"] = o.job_id;
  j["ended_at"] = o.ended_at;
  return j;
}

common::Result<std::vector<ImportOutcome>> list_import_outcomes(const std::filesystem::path& db_path,
                                                                const std::string& case_id) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // Oldest first. Since ended_at counts whole seconds, several files can share a value, and rowid
  // settles their order.
  auto st = conn->prepare("SELECT " + std::string(kColumns) +
                          " FROM case_import_outcomes WHERE case_id = ?1 "
                          "ORDER BY ended_at ASC, rowid ASC");
  if (!st) return st.failure();
  st->bind(1, case_id);
  std::vector<ImportOutcome> out;
  while (true) {
    auto more = st->step();
    // A failing step or row fails the whole call; a partial list is never returned.
    if (!more) return more.failure();
    if (!*more) break;
    db::RowReader r(*st);
    ImportOutcome o;
    o.case_id = case_id;
    o.pdf_path = r.text(0);
    o.file_name = r.text(1);
    o.pages = r.opt_text(2);
    o.state = r.text(3);
    o.failure_code = r.text(4);
    o.error_kind = r.text(5);
    o.error_fields = parsed_or(r.text(6), common::Json::object());
    // Stored text can be valid JSON without being an object, so the shape is checked again after
    // parsing.
    if (!o.error_fields.is_object()) o.error_fields = common::Json::object();
    o.message = r.text(7);
    o.quality = parsed_or(r.text(8), nullptr);
    o.final_note = parsed_or(r.text(9), nullptr);
    o.job_id = r.text(10);
    o.ended_at = r.int64(11);
    if (!r.ok()) return r.failure();
    out.push_back(std::move(o));
  }
  return out;
}

common::Status remember_import_outcome(const std::filesystem::path& db_path,
                                       const ImportOutcome& o) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // One row per case and path: importing the same file again overwrites its earlier outcome in
  // place.
  auto done = conn->execute(
      "INSERT INTO case_import_outcomes (case_id, " + std::string(kColumns) +
          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
          "ON CONFLICT(case_id, pdf_path) DO UPDATE SET file_name = excluded.file_name, "
          "pages = excluded.pages, state = excluded.state, failure_code = excluded.failure_code, "
          "error_kind = excluded.error_kind, error_fields_json = excluded.error_fields_json, "
          "message = excluded.message, quality_json = excluded.quality_json, "
          "final_note_json = excluded.final_note_json, job_id = excluded.job_id, "
          "ended_at = excluded.ended_at",
      o.case_id, o.pdf_path, o.file_name, o.pages, o.state, o.failure_code, o.error_kind,
      o.error_fields.dump(), o.message, o.quality.is_null() ? std::string() : o.quality.dump(),
      o.final_note.is_null() ? std::string() : o.final_note.dump(), o.job_id, o.ended_at);
  if (!done) return done.failure();
  return common::ok_status();
}

common::Status forget_import_outcomes(const std::filesystem::path& db_path,
                                      const std::string& case_id,
                                      const std::optional<std::string>& pdf_path) {
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  // Without a path, the rows of the whole case are deleted. Deleting where there is no row is no
  // failure.
  auto done = pdf_path ? conn->execute(
                             "DELETE FROM case_import_outcomes WHERE case_id = ?1 AND pdf_path = ?2",
                             case_id, *pdf_path)
                       : conn->execute("DELETE FROM case_import_outcomes WHERE case_id = ?1", case_id);
  if (!done) return done.failure();
  return common::ok_status();
}

std::optional<OutcomeChange> outcome_of_event(const common::Json& event,
                                              const BatchImportRequest& request) {
  const std::string stage = text_of(event, "stage");
  // Other stages, a cancelled item's among them, give no change, so an earlier outcome of that
  // file stays as it was.
  if (stage != "failed" && stage != "needs_attention" && stage != "completed") return std::nullopt;
  if (text_of(event, "item_id").empty()) return std::nullopt;
  // The item by its place in the batch: its id may have been made by the core.
  auto index = event.find("item_index");
  if (index == event.end() || !index->is_number_integer() || index->get<std::int64_t>() < 0)
    return std::nullopt;
  const auto i = index->get<std::size_t>();
  // The index counts from zero: in a batch of three items, 2 is the last one accepted and 3 is
  // ignored.
  if (i >= request.items.size()) return std::nullopt;
  const BatchImportItemInput& item = request.items[i];

  OutcomeChange change;
  ImportOutcome& o = change.outcome;
  o.case_id = text_of(event, "case_id");
  if (o.case_id.empty()) o.case_id = request.case_id;
  // The path is half of the row's key and comes from the request, as does the page selection; the
  // event supplies only the file name.
  o.pdf_path = item.pdf_path;
  o.file_name = text_of(event, "file_name");
  o.pages = item.pages;
  o.message = text_of(event, "message");
  o.job_id = text_of(event, "job_id");
  o.ended_at = now_seconds();
  const auto quality = event.find("quality");
  const auto note = event.find("final_note");
  if (quality != event.end() && quality->is_object()) o.quality = *quality;
  if (note != event.end() && note->is_object()) o.final_note = *note;
  if (stage == "completed") {
    if (!leaves_pages_to_check(o.quality)) {
      // The file is fine now, so a row left by an earlier failed import has to go. The case id and
      // path set above are what the deletion needs.
      change.forget = true;
      return change;
    }
    // "review" is a state made here, not an event stage: the item completed, but its quality check
    // left pages to look at.
    o.state = "review";
    return change;
  }
  o.state = stage;
  if (stage == "failed") {
    // The failure code travels as the event's name.
    o.failure_code = text_of(event, "event");
    o.error_kind = text_of(event, "error_kind");
    auto fields = event.find("error_fields");
    if (fields != event.end() && fields->is_object()) o.error_fields = *fields;
  }
  return change;
}

common::EventSink& observe_outcomes(common::EventSink& app, const std::filesystem::path& db_path,
                                    const BatchImportRequest& request) {
  Observers& all = observers();
  std::lock_guard<std::mutex> lock(all.mu);
  const auto before = std::chrono::steady_clock::now() - kKeptAfterEnd;
  // Sweeping happens only when a batch starts, so the last batch's observer stays until then or
  // until it is dropped.
  std::erase_if(all.list, [&](const auto& o) { return o->ended_before(before); });
  all.list.push_back(std::make_unique<OutcomeObserver>(app, db_path, request));
  // The reference stays valid as the list grows, because the list holds pointers and the observers
  // themselves do not move.
  return *all.list.back();
}

}  // namespace importing

namespace importing {

// Finds the observer by address; a sink that is not in the list is left alone. The observer is
// destroyed here, so nothing may emit through the reference afterwards.
void drop_observer(common::EventSink& observer) {
  Observers& all = observers();
  std::lock_guard<std::mutex> lock(all.mu);
  std::erase_if(all.list, [&](const auto& o) { return o.get() == &observer; });
}

}  // namespace importing
