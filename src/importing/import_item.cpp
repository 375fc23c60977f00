#include "importing/import_item.h"
#include "common/error_json.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "common/uuid.h"
#include "db/documents.h"
#include "files/file_ops.h"
#include "files/folder_safety.h"
#include "importing/import_failures.h"
#include "importing/import_scan.h"
#include "importing/log_lines.h"
#include "importing/page_events.h"
#include "native_doc/engine_input.h"
#include "platform/file_lock.h"
#include "proc_util/process.h"
#include "proc_util/python_command.h"
#include "sidecar/cli_call.h"
#include "sidecar/python_error.h"
#include "state/text_util.h"

namespace importing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long output is still read after the engine itself has exited: a helper it left behind
// may hold the pipes open, and the import must not wait for it.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);
// How often an item waiting for a run folder held by another import looks again.
constexpr auto kRunFolderPoll = std::chrono::milliseconds(200);

constexpr const char* kQuotaHint =
    "当前模型端点的算力额度已耗尽（或账户余额不足），本次转录已暂停。已完成的页面均已保存为断点缓存"
    "，"
    "不会丢失，也未降级使用本地 OCR。请为该算力方案充值、等待额度恢复，或在「设置 → 算力与本地库」"
    "更换 API Key / 切换其他算力方案后，点击「仅重试失败项」从断点继续转录。";
constexpr const char* kNetworkHint =
    "网络连接中断或云端服务响应超时，已暂停并保留已完成页断点缓存，未降级使用本地 OCR。"
    "请恢复网络后点击「仅重试失败项」继续转录。";
constexpr const char* kAuthHint =
    "当前 API Key 无效，或所选模型不支持图像视觉解析（例如误选了纯文本模型），未降级使用本地 "
    "OCR。请在「设置 → 算力与本地库」检查 Key 或切换为视觉模型（如 qwen3-vl-plus / "
    "官方内置算力）。";

bool ext_in(const fs::path& path, std::initializer_list<std::string_view> list) {
  std::string ext = lowercase_extension(path);
  if (ext.empty()) return false;
  for (auto e : list)
    if (ext == e) return true;
  return false;
}

bool exists_now(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A stem that can be one path component under the project's runs folder.
bool is_safe_component(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

std::optional<std::string> qa_input(const fs::path& run) {
  std::ifstream in(run / "qa_report.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = common::try_parse_json(text);
  if (!j.is_object()) return std::nullopt;
  auto rc = j.find("run_config");
  if (rc == j.end() || !rc->is_object()) return std::nullopt;
  auto input = rc->find("input");
  if (input == rc->end() || !input->is_string()) return std::nullopt;
  return input->get<std::string>();
}

std::string random_hex32() { return common::uuid_hex(common::random_uuid_v4()); }

// What identifies one version of a file, to tell a file written by this run from a stale one.
struct FileStamp {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  FileStamp s;
  s.exists = S_ISREG(st.st_mode);
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return s;
}

// Whether the child has exited, without reaping it (the caller's wait() does that).
bool has_exited(int pid) {
  siginfo_t info{};
  for (;;) {
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0) return info.si_pid == pid;
    if (errno == EINTR) continue;
    return true;  // nothing left to wait for: wait() will say why
  }
}

// Blocks until the child has exited; a cancel of the job kills its process group meanwhile.
void await_exit(proc_util::Child& child, const state::JobControl& job) {
  bool killed = false;
  while (!has_exited(child.pid())) {
    if (!killed && job.cancelled()) {
      child.kill_group();
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void kill_group_of(int pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

std::optional<std::uint64_t> uint_at(const common::Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> text_at(const common::Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string num(std::optional<std::uint64_t> v) { return std::to_string(v.value_or(0)); }

}  // namespace

// Named, not file-local: an item's run (declared in the header) keeps it.
namespace item_stream {

// The stream state kept across engine event lines.
struct EngineStream {
  std::optional<std::uint64_t> known_total;
  // The place of each page among the pages read so far (its page_started, counted from 1).
  std::map<std::uint64_t, std::uint64_t> position_of;
  std::uint64_t token_sum = 0;
  std::uint32_t moderation_pages = 0;
  std::optional<std::string> last_error_category;
  std::optional<ContentMissing> missing;
  std::optional<QualityCheck> quality;
};

}  // namespace item_stream

namespace {

using item_stream::EngineStream;

std::uint32_t saturated_u32(std::optional<std::uint64_t> v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v.value_or(0), UINT32_MAX));
}

// Whether the item's last message names pages to check (pages not extracted have their own
// words there).
bool has_pages_to_review(const QualityCheck& q) {
  return q.imageless_pages > 0 || q.repaired_pages > 0 || q.ocr_pages > 0 || q.doubtful_pages > 0 ||
         q.unreadable_pages > 0 || q.transcript_pages > 0 || !q.left_out.empty();
}

// The words of a part of the source that was not stored: a PDF's pages, notes and form values
// its inventory counts, and what the office readers found and did not store
// (runtime/core/office_inventory.py's kinds).
std::string left_out_words(const LeftOut& l) {
  struct Words {
    std::string_view part, words;
  };
  static constexpr Words kWords[] = {
      {"pages", " 页"},
      {"annotations", " 条批注"},
      {"form_values", " 个表单填写值"},
      {"body", " 段正文"},
      {"footnotes", " 条脚注"},
      {"endnotes", " 条尾注"},
      {"comments", " 条批注"},
      {"headers", " 处页眉"},
      {"footers", " 处页脚"},
      {"text_boxes", " 个文本框"},
      {"charts", " 个图表中的文字"},
      {"diagrams", " 个 SmartArt 图形中的文字"},
      {"embedded", " 个嵌入对象"},
      {"sheet", " 张无法读取的工作表"},
      {"cells", " 个超出可存入范围的单元格"},
      {"cell_comments", " 条单元格批注"},
      {"formula_values", " 个公式的计算结果"},
  };
  const std::string n = std::to_string(l.count);
  for (const Words& w : kWords)
    if (w.part == l.part) return n + std::string(w.words);
  return n + " 处" + l.part;
}

std::string left_out_list(const QualityCheck& q) {
  std::string out;
  for (const LeftOut& l : q.left_out) out += (out.empty() ? "" : "、") + left_out_words(l);
  return out;
}

// What the item's last message adds about pages to check: where they are listed and why.
std::string review_words(const QualityCheck& q) {
  std::string which;
  auto add = [&which](std::uint32_t n, const char* what) {
    if (n > 0) which += (which.empty() ? "" : "、") + std::to_string(n) + what;
  };
  add(q.imageless_pages, " 页缺少页面图像");
  add(q.repaired_pages, " 页文字层经修复");
  add(q.ocr_pages, " 页经 OCR 识别");
  add(q.doubtful_pages, " 页文字编码存疑");
  add(q.unreadable_pages, " 页文字无法读取");
  add(q.transcript_pages, " 页为机器转写");
  if (!q.left_out.empty())
    which += (which.empty() ? "" : "、") + ("原文件中的 " + left_out_list(q) + "未能存入");
  const bool against_original = q.imageless_pages > 0 || q.doubtful_pages > 0 ||
                                q.unreadable_pages > 0 || !q.left_out.empty();
  const bool recording_only =
      q.transcript_pages > 0 &&
      q.imageless_pages + q.repaired_pages + q.ocr_pages + q.doubtful_pages == 0 &&
      !against_original;
  const std::string against = against_original ? "原文件" : recording_only ? "录音" : "页面图像";
  return "其中 " + which + "，已加入待核清单，请对照" + against + "复核。";
}

// The causes of unreadable pages an engine's check or the store's answer lists ("unread_causes").
std::vector<UnreadCause> unread_causes_of(const common::Json& v) {
  std::vector<UnreadCause> out;
  if (!v.is_object() || !v.contains("unread_causes") || !v["unread_causes"].is_array()) return out;
  for (const common::Json& c : v["unread_causes"]) {
    auto cause = text_at(c, "cause");
    if (!cause || cause->empty()) continue;
    UnreadCause u;
    u.cause = *cause;
    u.pages = saturated_u32(uint_at(c, "pages"));
    u.layer = c.contains("layer") && c["layer"].is_boolean() && c["layer"].get<bool>();
    u.model = text_at(c, "model").value_or("");
    out.push_back(std::move(u));
  }
  return out;
}

// The parts of the source the store found not stored ("left_out": [{"part", "count"}]).
std::vector<LeftOut> left_out_of(const common::Json& v) {
  std::vector<LeftOut> out;
  if (!v.is_object() || !v.contains("left_out") || !v["left_out"].is_array()) return out;
  for (const common::Json& l : v["left_out"]) {
    auto part = text_at(l, "part");
    const std::uint32_t count = saturated_u32(uint_at(l, "count"));
    if (part && !part->empty() && count > 0) out.push_back(LeftOut{.part = *part, .count = count});
  }
  return out;
}

// The check an engine's "qa_completed" event reports.
QualityCheck quality_of(const common::Json& v) {
  QualityCheck q;
  q.status = text_at(v, "status").value_or("done");
  q.repaired_pages = saturated_u32(uint_at(v, "repaired_pages"));
  q.ocr_pages = saturated_u32(uint_at(v, "ocr_pages"));
  q.unextracted_pages = saturated_u32(uint_at(v, "unextracted_pages"));
  q.imageless_pages = saturated_u32(uint_at(v, "imageless_pages"));
  q.doubtful_pages = saturated_u32(uint_at(v, "doubtful_pages"));
  q.unreadable_pages = saturated_u32(uint_at(v, "unreadable_pages"));
  q.transcript_pages = saturated_u32(uint_at(v, "transcript_pages"));
  q.ocr_layer_pages = saturated_u32(uint_at(v, "ocr_layer_pages"));
  q.unread = unread_causes_of(v);
  q.left_out = left_out_of(v);
  return q;
}

// What the store found of the text it wrote, over the engine's check: pages whose stored text
// does not read as text (its own page check) and parts of the source it did not store. The
// check is made when the store found anything, whether or not the engine sent one.
void merge_store_check(const common::Json& answer, std::optional<QualityCheck>& quality) {
  const std::uint32_t unreadable = saturated_u32(uint_at(answer, "unreadable_pages"));
  std::vector<LeftOut> left = left_out_of(answer);
  if (unreadable == 0 && left.empty()) return;
  if (!quality) quality = QualityCheck{};
  quality->unreadable_pages = std::max(quality->unreadable_pages, unreadable);
  if (!left.empty()) quality->left_out = std::move(left);
}

ProgressUpdate handle_event_line(const common::Json& v, EngineStream& s) {
  std::string event = text_at(v, "event").value_or("info");
  auto page = uint_at(v, "page");
  if (v.is_object()) {
    const char* total_key = v.contains("total") ? "total" : "total_pages";
    if (auto t = uint_at(v, total_key)) s.known_total = t;
  }
  auto elapsed = uint_at(v, "elapsed_ms");
  if (auto t = uint_at(v, "total_tokens")) {
    s.token_sum = *t > std::numeric_limits<std::uint64_t>::max() - s.token_sum
                      ? std::numeric_limits<std::uint64_t>::max()
                      : s.token_sum + *t;
  }
  if (event == "page_moderation_ocr_fallback" && s.moderation_pages < UINT32_MAX) {
    ++s.moderation_pages;
  }
  if (event == "content_unavailable") {
    if (!s.missing) {
      s.missing = ContentMissing{};
      s.missing->reason = text_at(v, "reason").value_or("");
      s.missing->setup = text_at(v, "setup").value_or("");
      s.missing->cause = text_at(v, "cause").value_or("");
    }
    if (s.missing->pages < UINT32_MAX) ++s.missing->pages;
  }
  if ((event == "error" || event == "job_aborted_recoverable") && v.is_object()) {
    auto cat = v.contains("error_category") ? text_at(v, "error_category") : text_at(v, "code");
    if (cat) s.last_error_category = cat;
  }

  const std::string p = num(page);
  const std::string t = num(s.known_total);
  std::string msg;
  std::optional<LogWords> words;
  auto line = [&words](LogLine l, common::ErrorFields f) { words = log_line(l, std::move(f)); };
  // A page's place among the pages read: a selection of pages 4-5 reads them as 1 and 2 of 2.
  std::string position;
  if (page && (event == "page_started" || event == "page_done")) {
    auto known = s.position_of.find(*page);
    if (known == s.position_of.end())
      known = s.position_of.emplace(*page, s.position_of.size() + 1).first;
    position = std::to_string(known->second);
  }
  if (event == "page_started") {
    line(LogLine::kPageStarted, {{"page", p}, {"position", position}, {"total", t}});
  } else if (event == "page_done") {
    std::string seconds;
    if (elapsed) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(*elapsed) / 1000.0);
      seconds = buf;
    }
    const bool fallback = v.is_object() && v.contains("moderation_fallback") &&
                          v["moderation_fallback"].is_boolean() &&
                          v["moderation_fallback"].get<bool>();
    line(
        LogLine::kPageDone,
        {{"page", p},
         {"position", position},
         {"total", t},
         {"seconds", seconds},
         {"ocr_fallback", fallback ? "yes" : ""}});
  } else if (event == "page_retry") {
    line(LogLine::kPageRetry, {{"page", p}, {"reason", text_at(v, "reason").value_or("")}});
  } else if (event == "render_done") {
    line(LogLine::kSourceRead,
         {{"source", text_at(v, "source_kind").value_or("pdf")}, {"total", t}});
  } else if (event == "content_unavailable") {
    line(LogLine::kContentUnavailable, {{"page", p},
                                        {"total", t},
                                        {"cause", text_at(v, "cause").value_or("")},
                                        {"reason", text_at(v, "reason").value_or("")}});
  } else if (event == "qa_completed") {
    s.quality = quality_of(v);
    // Pages the engine reported unavailable count as not extracted, whatever its check says.
    if (s.missing)
      s.quality->unextracted_pages = std::max(s.quality->unextracted_pages, s.missing->pages);
    msg = quality_words(*s.quality);
  } else if (event == "local_ocr_done") {
    line(LogLine::kLocalOcrDone, {{"pages", num(uint_at(v, "pages_processed"))}});
  } else if (event == "page_moderation_ocr_fallback") {
    line(LogLine::kModerationFallback, {{"page", p}, {"chars", num(uint_at(v, "chars"))}});
  } else if (event == "job_aborted_recoverable") {
    line(LogLine::kEnginePaused, {{"code", s.last_error_category.value_or("")},
                                  {"detail", text_at(v, "message").value_or("")}});
  } else if (event == "error") {
    const std::string code = text_at(v, "code").value_or("ERR");
    // The kind of the engine's category (the code's own when it gave none).
    const std::string category = text_at(v, "error_category").value_or(code);
    line(LogLine::kEngineError,
         {{"code", code},
          {"failure", std::string(error_kind_name(import_failure_of(category)))},
          {"detail", text_at(v, "message").value_or("")}});
  } else {
    line(LogLine::kEngineEvent, {{"event", event}});
  }
  if (words) msg = words->text;
  ProgressUpdate u{.stage = "transcribing",
                   .event = event,
                   .page = page,
                   .total = s.known_total,
                   .elapsed_ms = elapsed,
                   .total_tokens = s.token_sum,
                   .message = msg};
  if (event == "qa_completed") u.quality = s.quality;
  if (words) u.words = std::move(words->kind);
  return u;
}

struct EngineFailure {
  common::Error failure;
  std::optional<std::string> hint = std::nullopt;
};

// The failure of an engine's code and its standard error, and the hint of a code that halts.
EngineFailure failure_text(const std::string& code, const std::string& err) {
  // The engine's last word, never the traceback before it.
  EngineFailure f{.failure = engine_failure(code, sidecar::python_error_detail(err))};
  if (code == kAuthOrModelError) f.hint = kAuthHint;
  if (code == kNetworkError) f.hint = kNetworkHint;
  if (code == kQuotaExhausted) f.hint = kQuotaHint;
  return f;
}

}  // namespace

class ItemRun {
 public:
  ItemRun(const std::shared_ptr<state::JobControl>& job, const ItemRequest& r,
          const ProgressEmitter& emit)
      : job_(job), r_(r), emit_(emit) {}

  // Runs the engine; answers how the item ended, or none when its output waits to be stored
  // (store() then finishes it).
  std::optional<ItemOutcome> run_engine();
  // Ingests and extracts the engine's output, with `warm` for the two commands (none: each
  // starts an interpreter of its own).
  ItemOutcome store(std::shared_ptr<WarmPython> warm) {
    r_.warm = std::move(warm);
    return ingest_and_extract(staged_run_);
  }
  // The item ends cancelled before it was stored; the run folder keeps what the engine made.
  ItemOutcome cancel_staged() { return cancelled(LogLine::kReadStopped); }

 private:
  void send(const ProgressUpdate& u) {
    if (!emit_) return;
    try {
      emit_(u);
    } catch (...) {
      // A failed emission is lost; the import goes on.
    }
  }
  // An event after the engine's reading, with the pages and tokens it counted.
  void send_counted(ProgressUpdate u) {
    u.page = u.total = s_.known_total;
    u.total_tokens = s_.token_sum;
    send(u);
  }
  ItemOutcome fail(const std::string& event, common::Error failure, std::string code,
                   std::string detail, std::optional<std::uint64_t> total = std::nullopt,
                   std::optional<std::uint64_t> tokens = std::nullopt) {
    send({.stage = "failed",
          .event = event,
          .total = total,
          .total_tokens = tokens,
          .message = std::move(failure.text),
          .failure = std::move(failure.kind)});
    return ItemFailed{.code = std::move(code), .detail = std::move(detail)};
  }
  // Ends the item cancelled with the line `line` (one of the cancelled lines) of its name.
  ItemOutcome cancelled(LogLine line) {
    LogWords w = log_line(line, {{"name", r_.display_name}});
    send({.stage = "cancelled",
          .event = "item_cancelled",
          .total = s_.known_total,
          .total_tokens = s_.token_sum,
          .message = std::move(w.text),
          .words = std::move(w.kind)});
    return ItemCancelled{};
  }
  // The engine's arguments for what the core read of the input itself (none for files the core
  // does not read), or the reader's line.
  common::Result<std::vector<std::string>> write_engine_input(const fs::path& run);
  // Runs a sidecar command to its end with its output collected (through the warm interpreter
  // when the job has one); `spawn_error` is set when it could not be started at all.
  common::Result<proc_util::Output> run_to_end(const proc_util::Command& cmd,
                                               std::string& spawn_error);
  ItemOutcome ingest_and_extract(const fs::path& run);
  // Takes the run folder for this item alone (another import, in this core or another, may be
  // reading a file into it), waiting while it is taken; `run_dir` ends as the folder held. An
  // outcome when the item ends here: cancelled while waiting, or its file imported meanwhile by
  // the import it waited for.
  std::optional<ItemOutcome> hold_run_folder(fs::path& run_dir, const std::string& stem);

  const std::shared_ptr<state::JobControl> job_;
  ItemRequest r_;
  const ProgressEmitter emit_;
  EngineStream s_;
  PageEventGate page_gate_;
  std::optional<platform::FileLock> run_lock_;
  fs::path staged_run_;
};

std::optional<ItemOutcome> ItemRun::hold_run_folder(fs::path& run_dir, const std::string& stem) {
  bool waited = false;
  bool held_before = false;
  std::string digest;
  while (true) {
    bool busy = false;
    auto lock = platform::lock_file(run_folder_lock_path(r_.db_path, run_dir),
                                    {.wait = false, .make_folder = true}, &busy);
    if (!lock && !busy)
      return std::nullopt;  // no lock to be had here: the item runs as it always did
    if (lock) {
      // The folder may have changed hands meanwhile: the choice is made again under the lock.
      auto again = choose_run_folder(r_.db_path, r_.vault_root, r_.case_id, stem, r_.input);
      if (again && !files::paths_equal(*again, run_dir)) {
        run_dir = *again;
        continue;
      }
      run_lock_ = std::move(*lock);
      break;
    }
    if (!waited) {
      waited = true;
      digest = sha256_file_lower(r_.input).value_or("");
      if (!digest.empty()) {
        auto stored = db::stored_file_pages(r_.db_path, r_.case_id, digest);
        held_before = stored && stored->has_value();
      }
      send({.stage = "starting",
            .event = "waiting_same_file",
            .message = "《" + r_.display_name + "》正由另一个导入任务读取，等待其完成…"});
    }
    if (job_->cancelled()) return cancelled(LogLine::kReadCancelled);
    std::this_thread::sleep_for(kRunFolderPoll);
  }
  if (!waited || digest.empty() || held_before) return std::nullopt;
  // The import waited for was this very file: it is stored now, and importing it a second time
  // would only make the same document again.
  auto stored = db::stored_file_pages(r_.db_path, r_.case_id, digest);
  if (!stored || !stored->has_value()) return std::nullopt;
  ItemCompleted c;
  c.pages = std::max<std::uint32_t>(**stored, 1);
  FinalNote note;
  note.kind = "completed";
  note.earlier = "kept";
  LogWords w = log_line(LogLine::kStoredByOther, {{"name", r_.display_name}});
  send({.stage = "completed",
        .event = "item_completed",
        .page = c.pages,
        .total = c.pages,
        .total_tokens = 0,
        .message = std::move(w.text),
        .final_note = note,
        .words = std::move(w.kind)});
  return ItemOutcome(c);
}

common::Result<std::vector<std::string>> ItemRun::write_engine_input(const fs::path& run) {
  auto input = native_doc::engine_input_for(r_.input);
  // A file the core cannot read is damaged for the engine too, which reads these kinds only
  // through what the core hands it.
  if (!input) return input.failure();
  if (!*input) return std::vector<std::string>();
  std::error_code ec;
  fs::create_directories(run, ec);
  const fs::path file = run / (*input)->file_name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << (*input)->content;
  out.close();
  // Unwritten, it is missing: the engine then says so itself.
  if (!out) return std::vector<std::string>();
  if ((*input)->kind == native_doc::EngineInput::Kind::kSheets)
    return std::vector<std::string>{"--sheets-json", file.string()};
  return std::vector<std::string>{"--decoded-text=" + file.string()};
}

common::Result<proc_util::Output> ItemRun::run_to_end(const proc_util::Command& cmd,
                                                      std::string& spawn_error) {
  spawn_error.clear();
  if (r_.warm && r_.warm->usable()) {
    int pid = 0;
    if (auto child = r_.warm->spawn(cmd, pid)) {
      auto ex = proc_util::exchange(*child, proc_util::Feed{});
      auto status = r_.warm->wait();
      if (!status) return status.failure();
      if (!ex) return ex.failure();
      return proc_util::Output{*status, std::move(ex->out), std::move(ex->err), ex->err_truncated};
    }
  }
  auto child = proc_util::spawn_owned(cmd);
  if (!child) {
    spawn_error = child.error();
    return child.failure();
  }
  return proc_util::finish(*child);
}

std::optional<ItemOutcome> ItemRun::run_engine() {
  send({.stage = "starting", .event = "init", .message = "准备解析《" + r_.display_name + "》…"});

  const std::string stem = is_safe_component(r_.stem) ? r_.stem : std::string("evidence");
  auto run_dir = choose_run_folder(r_.db_path, r_.vault_root, r_.case_id, stem, r_.input);
  if (!run_dir) {
    common::Error e = import_failure(ImportFailure::kSpawnFailed,
                                     {{"detail", "研究课题编号无效: " + r_.case_id}});
    std::string msg = e.text;
    return fail("spawn_error", std::move(e), "SPAWN_ERROR", msg);
  }
  if (auto early = hold_run_folder(*run_dir, stem)) return *early;
  const fs::path run = common::absolute_or_same(*run_dir);

  proc_util::Command cmd = proc_util::python_command(r_.python);
  cmd.cwd = r_.vault_root;
  cmd.arg(common::absolute_or_same(r_.script).string())
      .arg("--input")
      .arg(common::absolute_or_same(r_.input).string())
      .arg("--output")
      .arg(run.string())
      .arg("--config-stdin")
      .arg("--event-stream");
  auto handed = write_engine_input(run);
  if (!handed) {
    const std::string code(kFileUnreadable);
    common::Error e = import_failure(ImportFailure::kFileUnreadable,
                                     {{"detail", sidecar::python_error_detail(handed.error())}});
    return fail(code, std::move(e), code, handed.error());
  }
  for (auto& a : *handed) cmd.arg(std::move(a));
  if (r_.resume) cmd.arg("--resume");
  if (r_.pages) {
    std::string sel = state::trim_ws(*r_.pages);
    if (!sel.empty()) cmd.arg("--pages").arg(sel);
  }
  if (!r_.tool_slots.empty()) cmd.set_env(std::string(kToolSlotsEnv), r_.tool_slots.string());
  cmd.in = proc_util::Stdio::kPipe;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;

  // A blocks.jsonl left by an earlier run must not pass for this run's output.
  const fs::path blocks = run / "blocks.jsonl";
  const FileStamp blocks_before = stamp_of(blocks);

  WarmPython* warm = r_.warm && r_.warm->usable() ? r_.warm.get() : nullptr;
  proc_util::Child child{-1, proc_util::ChildEnds{}};
  int pid = 0;
  if (warm) {
    auto forked = warm->spawn(cmd, pid);
    if (forked)
      child = std::move(*forked);
    else
      warm = nullptr;  // started directly below
  }
  if (!warm) {
    auto spawned = proc_util::spawn_owned(cmd);
    if (!spawned) {
      common::Error e = import_failure(ImportFailure::kSpawnFailed, {{"detail", spawned.error()}});
      std::string msg = e.text;
      return fail("spawn_error", std::move(e), "SPAWN_ERROR", msg);
    }
    child = std::move(*spawned);
    pid = child.pid();
  }
  job_->set_child(pid);
  if (job_->cancelled()) job_->cancel();

  std::optional<Clock::time_point> exited_at;
  Clock::time_point last_exit_check{};
  proc_util::Feed feed;
  feed.input = r_.config;
  feed.stop = [&] {
    if (job_->cancelled()) return true;
    auto now = Clock::now();
    if (!exited_at) {
      if (now - last_exit_check < std::chrono::milliseconds(50)) return false;
      last_exit_check = now;
      if (warm ? warm->ended() : has_exited(pid)) exited_at = now;
      return false;
    }
    return now - *exited_at > kDrainAfterExit;
  };
  feed.on_line = [&](std::string_view line) {
    if (!state::is_valid_utf8(line)) return false;  // unreadable output ends the reading
    if (state::trim_ws(line).empty()) return true;
    common::Json v = common::try_parse_json(line);
    if (v.is_discarded()) return true;
    ProgressUpdate u = handle_event_line(v, s_);
    if (!page_gate_.pass(u.event, u.total)) return true;  // read, counted, not sent
    if (u.event == "page_done") u.pages_done = page_gate_.pages_done();
    send(std::move(u));
    return true;
  };
  auto ex = proc_util::exchange(child, feed);
  std::string err_text = ex ? state::trim_ws(state::utf8_lossy(ex->err)) : std::string();

  // The engine has stopped talking; let it end (a cancel still kills it), then clear away
  // anything it left running in its group before it is reaped.
  // (The warm interpreter's server does both: a worker that leaves anything behind ends, and
  // the server kills what is left of its group before reaping it.)
  std::optional<common::Result<proc_util::ExitStatus>> warm_status;
  if (warm) {
    bool killed = false;
    warm_status = warm->wait([&] {
      if (!killed && job_->cancelled()) {
        kill_group_of(pid);
        killed = true;
      }
    });
  } else {
    await_exit(child, *job_);
    child.kill_group();
  }
  std::optional<int> held = job_->take_child();
  if (held && *held != pid) {
    job_->set_child(*held);  // not ours: give it back
    if (job_->cancelled()) job_->cancel();
  }
  if (!held || *held != pid) {
    if (!warm) (void)child.wait();
    return cancelled(LogLine::kReadCancelled);
  }
  auto status = warm ? std::move(*warm_status) : child.wait();
  if (!status) {
    common::Error e = import_failure(ImportFailure::kWaitFailed, {{"detail", status.error()}});
    std::string msg = e.text;
    return fail("wait_error", std::move(e), "WAIT_ERROR", msg, s_.known_total, s_.token_sum);
  }
  if (job_->cancelled()) {
    return cancelled(LogLine::kReadStopped);
  }

  const int code = status->code;
  const FileStamp blocks_after = stamp_of(blocks);
  const bool written_now = blocks_after.exists && !(blocks_after == blocks_before);
  const bool done = (code == 0 && blocks_after.exists) || (code == 1 && written_now);
  if (done) {
    staged_run_ = run;
    return std::nullopt;
  }

  std::string fcode;
  if (code == 4)
    fcode = kQuotaExhausted;
  else if (code == 5)
    fcode = kNetworkError;
  else if (code == 6)
    fcode = kAuthOrModelError;
  else if (s_.last_error_category)
    fcode = *s_.last_error_category;
  else
    fcode = "RUNNER_EXIT_" + std::to_string(code);
  auto [failure, hint] = failure_text(fcode, err_text);
  send({.stage = "failed",
        .event = fcode,
        .total = s_.known_total,
        .total_tokens = s_.token_sum,
        .message = std::move(failure.text),
        .failure = std::move(failure.kind)});
  return ItemFailed{.code = fcode, .detail = err_text, .hint = hint};
}

ItemOutcome ItemRun::ingest_and_extract(const fs::path& run) {
  send_counted(
      {.stage = "ingesting", .event = "ingest_start", .message = "正在写入本地文献库与检索索引…"});
  std::vector<std::string> args{"ingest",
                                "--case-id",
                                r_.case_id,
                                "--output-dir",
                                run.string(),
                                "--source-file",
                                common::absolute_or_same(r_.input).string()};
  if (r_.replace) args.emplace_back("--replace");
  const std::pair<const char*, const std::optional<std::string>*> prov[] = {
      {"--submitting-party", &r_.provenance.submitting_party},
      {"--party-reason", &r_.provenance.party_reason},
      {"--material-role", &r_.provenance.material_role},
      {"--pinned-folder-key", &r_.provenance.pinned_folder_key}};
  for (const auto& [flag, value] : prov) {
    if (!*value) continue;
    std::string t = state::trim_ws(**value);
    if (t.empty()) continue;
    args.emplace_back(flag);
    args.push_back(std::move(t));
  }
  proc_util::Command ingest = sidecar::core_cli_command(r_.python, r_.vault_root, r_.db_path, args);
  ingest.in = proc_util::Stdio::kNull;
  ingest.out = proc_util::Stdio::kPipe;
  ingest.err = proc_util::Stdio::kPipe;
  std::string spawn_error;
  auto out = run_to_end(ingest, spawn_error);
  if (!spawn_error.empty()) {
    common::Error e = import_failure(ImportFailure::kStoreStartFailed, {{"detail", spawn_error}});
    std::string msg = e.text;
    return fail("ingest_spawn_failed", std::move(e), "INGEST_SPAWN_ERROR", msg, s_.known_total,
                s_.token_sum);
  }
  if (!out || !out->status.success()) {
    std::string err = out ? state::trim_ws(state::utf8_lossy(out->err)) : out.error();
    return fail("ingest_failed", import_failure(ImportFailure::kStoreFailed, {{"detail", err}}),
                "INGEST_FAILED", err, s_.known_total, s_.token_sum);
  }

  // What the ingest did with an earlier import of the same file: said, never done silently.
  const common::Json answer = common::try_parse_json(state::trim_ws(state::utf8_lossy(out->out)));
  std::string stored_note;
  FinalNote note;
  if (text_at(answer, "status") == "already_ingested") {
    stored_note = "（此文件此前已入库，本次未替换已存内容）";
    note.earlier = "kept";
  } else if (text_at(answer, "status") == "pages_replaced") {
    // Only the chosen pages of the stored document were read again.
    note.earlier = "pages";
    note.earlier_pages = state::trim_ws(r_.pages.value_or(""));
    stored_note = "（已重新读取此前导入文献的第 " + note.earlier_pages + " 页，其余页面保持不变）";
  } else if (uint_at(answer, "replaced_documents").value_or(0) > 0) {
    stored_note = "（已替换此前导入的同一文件）";
    note.earlier = "replaced";
  }
  merge_store_check(answer, s_.quality);

  send_counted({.stage = "extracting",
                .event = "extract_start",
                .message = "正在提取文献题录、学者主体与学术演进时间线…"});
  proc_util::Command extract = sidecar::core_cli_command(
      r_.python, r_.vault_root, r_.db_path, {"extract", "--case-id", r_.case_id, "--mode", "rules"},
      /*with_vault_root=*/false);
  extract.in = proc_util::Stdio::kNull;
  extract.out = proc_util::Stdio::kPipe;
  extract.err = proc_util::Stdio::kPipe;
  (void)run_to_end(extract, spawn_error);  // its outcome does not change the item's

  ItemCompleted c;
  c.pages = s_.known_total
                ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*s_.known_total, UINT32_MAX))
                : 1;
  c.total_tokens = s_.token_sum;
  c.moderation_ocr_pages = s_.moderation_pages;
  c.quality = s_.quality;
  // Pages to check are named in the item's last message.
  std::string review;
  if (s_.quality && has_pages_to_review(*s_.quality)) {
    review = review_words(*s_.quality);
  }
  if (s_.missing) {
    // Stored, but not read: the item needs attention, with the reason and what to set up.
    const ContentMissing& m = *s_.missing;
    std::string which = c.pages > 1 ? "其中 " + std::to_string(m.pages) + " 页" : std::string();
    std::string msg = "《" + r_.display_name + "》已入库" + stored_note + "，但" + which +
                      "内容未能提取（" + m.reason + "）。" + m.setup + review;
    note.kind = "unread";
    note.pages = c.pages > 1 ? m.pages : 0;
    note.reason = m.reason;
    note.setup = m.setup;
    note.cause = m.cause;
    send_counted({.stage = "needs_attention",
                  .event = "item_needs_attention",
                  .message = msg,
                  .quality = s_.quality,
                  .final_note = note});
    c.missing = m;
    return c;
  }
  std::string msg = s_.moderation_pages > 0
                        ? "《" + r_.display_name + "》已完成入库（其中 " +
                              std::to_string(s_.moderation_pages) +
                              " 页因触发云端内容风控，已自动使用 300 DPI 页面截图本机离线 OCR "
                              "识别并加入待核清单）"
                        : "《" + r_.display_name + "》已完成解析、入库与时间线抽取！";
  note.kind = s_.moderation_pages > 0 ? "moderated" : "completed";
  note.pages = s_.moderation_pages;
  send_counted({.stage = "completed",
                .event = "item_completed",
                .message = msg + stored_note + review,
                .quality = s_.quality,
                .final_note = note});
  return c;
}

std::string quality_words(const QualityCheck& q) {
  if (q.all_passed()) return "质检完成：全部页面已通过";
  std::vector<std::string> parts;
  if (q.status == "partial")
    parts.push_back("部分页面未通过");
  else if (q.status != "done")
    parts.push_back(q.status);
  auto add = [&parts](std::uint32_t n, const char* what) {
    if (n > 0) parts.push_back(std::to_string(n) + what);
  };
  add(q.unextracted_pages, " 页内容未能提取");
  add(q.imageless_pages, " 页缺少页面图像");
  add(q.repaired_pages, " 页文字层已修复");
  add(q.ocr_pages, " 页经 OCR 识别");
  add(q.ocr_layer_pages, " 页文字来自扫描件自带的 OCR 文字层");
  add(q.doubtful_pages, " 页文字编码存疑");
  add(q.unreadable_pages, " 页文字无法读取");
  add(q.transcript_pages, " 页为机器转写");
  if (!q.left_out.empty()) parts.push_back(left_out_list(q) + "未能存入");
  std::string out = "质检完成：";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "，" : "") + parts[i];
  return out + "，请复核";
}

common::OJson to_json(const ImportProgressEvent& e) {
  common::OJson j = common::OJson::object();
  j["job_id"] = e.job_id;
  j["item_id"] = e.item_id;
  j["item_index"] = e.item_index;
  j["item_total"] = e.item_total;
  j["case_id"] = e.case_id;
  j["file_name"] = e.file_name;
  j["stage"] = e.stage;
  j["event"] = e.event;
  j["page"] = common::or_null(e.page);
  j["total"] = common::or_null(e.total);
  j["elapsed_ms"] = common::or_null(e.elapsed_ms);
  j["total_tokens"] = common::or_null(e.total_tokens);
  j["message"] = e.message;
  if (e.pages_done) j["pages_done"] = *e.pages_done;
  if (e.failure && !e.failure->name.empty()) {
    j["error_kind"] = e.failure->name;
    j["error_fields"] = common::error_fields_json(e.failure->fields);
  }
  if (e.words && !e.words->name.empty()) {
    j["line_kind"] = e.words->name;
    j["line_fields"] = common::error_fields_json(e.words->fields);
  }
  if (e.quality) {
    common::OJson q = common::OJson::object();
    q["status"] = e.quality->status;
    q["repaired_pages"] = e.quality->repaired_pages;
    q["ocr_pages"] = e.quality->ocr_pages;
    q["unextracted_pages"] = e.quality->unextracted_pages;
    q["imageless_pages"] = e.quality->imageless_pages;
    q["doubtful_pages"] = e.quality->doubtful_pages;
    q["unreadable_pages"] = e.quality->unreadable_pages;
    q["transcript_pages"] = e.quality->transcript_pages;
    q["ocr_layer_pages"] = e.quality->ocr_layer_pages;
    common::OJson unread = common::OJson::array();
    for (const UnreadCause& u : e.quality->unread) {
      common::OJson c = common::OJson::object();
      c["cause"] = u.cause;
      c["pages"] = u.pages;
      c["layer"] = u.layer;
      c["model"] = u.model;
      unread.push_back(std::move(c));
    }
    q["unread"] = std::move(unread);
    common::OJson left = common::OJson::array();
    for (const LeftOut& l : e.quality->left_out) {
      common::OJson c = common::OJson::object();
      c["part"] = l.part;
      c["count"] = l.count;
      left.push_back(std::move(c));
    }
    q["left_out"] = std::move(left);
    j["quality"] = std::move(q);
  }
  if (e.summary) {
    const BatchSummary& b = *e.summary;
    common::OJson sum = common::OJson::object();
    sum["succeeded"] = b.succeeded;
    sum["total"] = b.total;
    sum["needs_attention"] = b.needs_attention;
    sum["failed"] = b.failed;
    sum["cancelled"] = b.cancelled;
    sum["moderation_pages"] = b.moderation_pages;
    sum["halt_code"] = common::or_null(b.halt_code);
    sum["halt_reason"] = common::or_null(b.halt_reason);
    j["summary"] = std::move(sum);
  }
  if (e.final_note) {
    const FinalNote& n = *e.final_note;
    common::OJson f = common::OJson::object();
    f["kind"] = n.kind;
    f["earlier"] = n.earlier;
    f["pages"] = n.pages;
    f["files"] = n.files;
    f["reason"] = n.reason;
    f["setup"] = n.setup;
    if (!n.cause.empty()) f["cause"] = n.cause;
    if (!n.earlier_pages.empty()) f["earlier_pages"] = n.earlier_pages;
    j["final_note"] = std::move(f);
  }
  return j;
}

bool is_media_file(const fs::path& path) {
  return ext_in(path, {"mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "amr", "wma", "mp4",
                       "mov", "mkv", "avi", "webm", "m4v"});
}

bool is_office_file(const fs::path& path) {
  return ext_in(
      path, {"docx", "xlsx", "xlsm", "xls", "csv", "tsv", "txt", "md", "markdown", "json", "log"});
}

fs::path vlm_runner_script(const fs::path& vault_root) {
  return vault_root / "engines/vlm-scan-transcription/scripts/runner.py";
}
fs::path media_runner_script(const fs::path& vault_root) {
  return vault_root / "engines/media-transcription/scripts/media_runner.py";
}
fs::path office_runner_script(const fs::path& vault_root) {
  return vault_root / "engines/office-parsing/scripts/office_runner.py";
}

fs::path choose_engine_script(const fs::path& vault_root, const fs::path& input) {
  if (is_office_file(input)) {
    fs::path s = office_runner_script(vault_root);
    if (exists_now(s)) return s;
  }
  if (is_media_file(input)) {
    fs::path s = media_runner_script(vault_root);
    if (exists_now(s)) return s;
  }
  return vlm_runner_script(vault_root);
}

std::optional<fs::path> choose_run_folder(const fs::path& db_path, const fs::path& vault_root,
                                          const std::string& case_id, const std::string& stem,
                                          const fs::path& input) {
  if (!files::is_safe_case_id(case_id) || !is_safe_component(stem)) return std::nullopt;
  fs::path base = db_path.has_parent_path() ? db_path.parent_path() : vault_root;
  fs::path runs = base / "runs" / case_id;
  fs::path plain = runs / stem;
  if (!exists_now(plain / "blocks.jsonl")) return plain;
  if (auto recorded = qa_input(plain)) {
    if (files::paths_equal(files::canonical_or_same(*recorded), files::canonical_or_same(input)))
      return plain;
  }
  std::string h8;
  if (auto digest = sha256_file_lower(input))
    h8 = digest->substr(0, 8);
  else
    h8 = random_hex32().substr(0, 8);
  return runs / (stem + "_" + h8);
}

fs::path run_folder_lock_path(const fs::path& db_path, const fs::path& run_dir) {
  fs::path base = db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
  return base / "run_locks" / run_dir.parent_path().filename() /
         (run_dir.filename().string() + ".lock");
}

StagedItem::StagedItem(std::unique_ptr<ItemRun> run) : run_(std::move(run)) {}
StagedItem::~StagedItem() = default;

ItemOutcome StagedItem::store(std::shared_ptr<WarmPython> warm) {
  try {
    return run_->store(std::move(warm));
  } catch (const std::exception& e) {
    return ItemFailed{.code = "INGEST_SPAWN_ERROR",
                      .detail = std::string("启动入库脚本失败: ") + e.what()};
  } catch (...) {
    return ItemFailed{.code = "INGEST_SPAWN_ERROR", .detail = "启动入库脚本失败"};
  }
}

ItemOutcome StagedItem::cancel() {
  try {
    return run_->cancel_staged();
  } catch (...) {
    return ItemCancelled{};
  }
}

EngineResult run_item_engine(const std::shared_ptr<state::JobControl>& job,
                             const ItemRequest& request, const ProgressEmitter& emit) {
  try {
    auto run = std::make_unique<ItemRun>(job, request, emit);
    if (auto ended = run->run_engine()) return std::move(*ended);
    return std::unique_ptr<StagedItem>(new StagedItem(std::move(run)));
  } catch (const std::exception& e) {
    return ItemOutcome(ItemFailed{.code = "SPAWN_ERROR",
                                  .detail = std::string("无法启动 Python 边车: ") + e.what()});
  } catch (...) {
    return ItemOutcome(ItemFailed{.code = "SPAWN_ERROR", .detail = "无法启动 Python 边车"});
  }
}

ItemOutcome run_single_item(const std::shared_ptr<state::JobControl>& job,
                            const ItemRequest& request, const ProgressEmitter& emit) {
  EngineResult r = run_item_engine(job, request, emit);
  if (auto* ended = std::get_if<ItemOutcome>(&r)) return std::move(*ended);
  return std::get<std::unique_ptr<StagedItem>>(r)->store(request.warm);
}

std::string lowercase_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty() || !state::is_valid_utf8(ext)) return {};
  ext.erase(0, 1);
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return ext;
}

}  // namespace importing
