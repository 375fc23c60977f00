/*
 * Keeps the spool as a small text file that is rewritten whole on each append: the old lines are
 * read under the shared lock, the new event goes last and the newest lines are written back. The
 * upload code takes the same lock when it reads the file and removes sent lines.
 */
#include "telemetry/spool.h"
#include "common/text.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace telemetry {

std::filesystem::path spool_path() {
  return platform::home_dir() / ".vantrel" / "telemetry_spool.jsonl";
}

std::timed_mutex& spool_lock() {
  // Allocated once and never freed, so a thread still running during process exit can lock it
  // after static objects are destroyed.
  static auto* mu = new std::timed_mutex();
  return *mu;
}

namespace {

}  // namespace

void append_to_spool_path(const std::filesystem::path& path, const common::OJson& event) {
  std::unique_lock lock(spool_lock(), std::defer_lock);
  if (!lock.try_lock_for(std::chrono::seconds(2))) return;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::string line;
  try {
    // Serialised before the file is truncated, so an event that cannot be dumped leaves the spool
    // as it was.
    line = event.dump();
  } catch (...) {
    return;
  }
  std::vector<std::string> lines;
  {
    std::ifstream in(path, std::ios::binary);
    std::string l;
    while (in && std::getline(in, l)) {
      l = common::trim_ascii(l);
      if (!l.empty()) lines.push_back(std::move(l));
    }
  }
  lines.push_back(std::move(line));
  // With 200 lines read and one added, 201 - 200 gives 1, so the oldest line is dropped.
  std::size_t from = lines.size() > kSpoolMaxLines ? lines.size() - kSpoolMaxLines : 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return;
  for (std::size_t i = from; i < lines.size(); ++i) out << lines[i] << '\n';
}

std::string utc_iso_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  std::time_t t = secs > 0 ? static_cast<std::time_t>(secs) : 0;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace telemetry
