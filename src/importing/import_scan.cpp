#include "importing/import_scan.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "db/ignored_files.h"
#include "files/file_ops.h"
#include "importing/placeholders_zip.h"
#include "proc_util/display_path.h"
#include "state/text_util.h"

namespace importing {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 33> kImportableExts = {
    "pdf",  "png", "jpg",  "jpeg", "webp",     "tif",  "tiff", "docx", "xlsx", "xlsm", "xls",
    "csv",  "tsv", "txt",  "md",   "markdown", "json", "log",  "mp3",  "wav",  "m4a",  "aac",
    "flac", "ogg", "opus", "amr",  "wma",      "mp4",  "mov",  "mkv",  "avi",  "webm", "m4v"};

constexpr std::array<std::string_view, 7> kSkippedFolders = {
    "work", "_pages", "__pycache__", "Tamsard交付", "Orvane交付", "_分类工作", "Tamsard学术交付"};

constexpr std::array<std::string_view, 9> kSkippedFileNames = {
    "README.md",    "_Case_Index.md", "_Filing_Log.md", "_Project_Index.md", "_课题索引.md",
    "_案件索引.md", "_事件索引.md",   "_归位记录.md",   "_整理記録.md"};
constexpr std::array<std::string_view, 5> kSkippedFilePrefixes = {
    "归位报告_", "体检报告_", "文献体检报告_", "文献目录体检报告_", "案卷体检报告_"};
constexpr std::array<std::string_view, 2> kTranscriptSuffixes = {"_转录.md", "_VLM转录.md"};

constexpr std::array<std::string_view, 2> kManifestNames = {".vantrel-manifest.json",
                                                            ".pellmoor-manifest.json"};

constexpr std::size_t kStatHashCacheMax = 8000;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::string mtime_ns_text(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return "0";
  unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                         static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  if (ns == 0) return "0";
  std::string s;
  while (ns > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(ns % 10)));
    ns /= 10;
  }
  return s;
}

// STAT_HASH_CACHE: (path as given, size, mtime ns) -> digest. Emptied whole when it grows past
// its bound; the lock is never held while a file is read.
struct StatHashCache {
  std::mutex mu;
  std::unordered_map<std::string, std::string> map;
};
StatHashCache& stat_hash_cache() {
  static StatHashCache* cache = new StatHashCache();  // never destroyed: used by detached work
  return *cache;
}

// A name of a file reached by listing a folder that the walk leaves out.
bool is_skipped_file_name(std::string_view name) {
  for (auto n : kSkippedFileNames) {
    if (name == n) return true;
  }
  for (auto p : kSkippedFilePrefixes) {
    if (starts_with(name, p)) return true;
  }
  for (auto s : kTranscriptSuffixes) {
    if (ends_with(name, s)) return true;
  }
  return false;
}

bool is_skipped_folder(const fs::path& folder) {
  std::string name = folder.filename().string();
  if (!state::is_valid_utf8(name)) return false;
  for (auto n : kSkippedFolders) {
    if (name == n) return true;
  }
  if (starts_with(name, "05_")) {
    std::string parent = folder.parent_path().filename().string();
    if (starts_with(parent, "97_")) return true;
  }
  return false;
}

bool is_stub_name(const std::string& name) {
  return state::is_valid_utf8(name) && files::unwrap_icloud_stub_filename(name).has_value();
}

std::string last_component_or(const fs::path& p, const char* fallback) {
  std::string name = p.filename().string();
  return !name.empty() && state::is_valid_utf8(name) ? name : std::string(fallback);
}

// A path text without trailing separators (so that "/a/b/" names the folder b).
fs::path strip_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

struct ZipScanContext {
  fs::path python;
  fs::path vault_root;
  fs::path db_path;
  fs::path staging_dir;
};

struct Found {
  ImportCandidate candidate;
  fs::path real_path;  // the canonical path, for hashing after the walk
};

struct ScanFilterState {
  std::unordered_set<std::string> seen_paths;
  std::unordered_set<std::string> manifest_paths;
  std::unordered_set<std::string> known_hashes;
  std::unordered_set<std::string> ignored_paths;
  std::unordered_set<std::uint64_t> ingested_sizes;
  std::uint64_t hashed_bytes = 0;
  bool sizes_incomplete = false;
  bool content_ignored = false;
  // Folders already walked in this scan, by device and inode: a link back to an enclosing
  // folder (or any folder met twice) is not walked again.
  std::set<std::pair<dev_t, ino_t>> walked_folders;
  // Folders whose manifests were merged already (the merge is idempotent).
  std::unordered_set<std::string> merged_manifest_folders;
  // Canonical forms of folders, by the folder's path as walked.
  std::unordered_map<std::string, fs::path> canonical_folders;
};

class Walker {
 public:
  Walker(ScanFilterState& st, const std::optional<ZipScanContext>& zip, std::vector<Found>& out)
      : st_(st), zip_(zip), out_(out) {}

  void walk(const fs::path& p, bool in_folder);

 private:
  void handle_file(const fs::path& l, const std::optional<fs::path>& stub, bool cloud,
                   bool in_folder);
  void handle_archive(const fs::path& l, const std::optional<fs::path>& stub, bool cloud);
  void handle_member(const ZipStagedEntry& e);
  void merge_manifests(const fs::path& folder);
  fs::path canonical_path(const fs::path& l);
  bool should_hash(std::uint64_t size) const;

  ScanFilterState& st_;
  const std::optional<ZipScanContext>& zip_;
  std::vector<Found>& out_;
};

void Walker::merge_manifests(const fs::path& folder) {
  if (!st_.merged_manifest_folders.insert(folder.native()).second) return;
  load_manifest_exclusions(folder, st_.manifest_paths, st_.known_hashes);
}

// The canonical form of L; when L does not resolve, its folder's canonical form joined with
// its name; else L. A folder's canonical form is looked up once per scan, and a name that is
// not a link is joined to it without resolving it again.
fs::path Walker::canonical_path(const fs::path& l) {
  fs::path parent = l.parent_path();
  fs::path name = l.filename();
  auto folder_canon = [&]() -> std::optional<fs::path> {
    auto it = st_.canonical_folders.find(parent.native());
    if (it != st_.canonical_folders.end()) return it->second;
    std::error_code ec;
    fs::path c = fs::canonical(parent.empty() ? fs::path(".") : parent, ec);
    if (ec) return std::nullopt;
    st_.canonical_folders.emplace(parent.native(), c);
    return c;
  };
  struct stat lst {};
  bool exists = ::lstat(l.c_str(), &lst) == 0;
  if (exists && !S_ISLNK(lst.st_mode) && !name.empty() && name != "." && name != "..") {
    if (auto c = folder_canon()) return *c / name;
  }
  std::error_code ec;
  fs::path c = fs::canonical(l, ec);
  if (!ec) return c;
  if (auto fc = folder_canon()) return *fc / name;
  return l;
}

bool Walker::should_hash(std::uint64_t size) const {
  if (st_.ingested_sizes.count(size)) return true;
  if (!st_.known_hashes.empty() && st_.sizes_incomplete) return true;
  if (size <= kSmallFileBytes) {
    return !(saturating_add(st_.hashed_bytes, size) > kScanHashBudgetBytes && !st_.content_ignored);
  }
  return st_.content_ignored;
}

void Walker::walk(const fs::path& p, bool in_folder) {
  std::string name = p.filename().string();
  if (is_stub_name(name)) {
    fs::path l = p.parent_path() / *files::unwrap_icloud_stub_filename(name);
    handle_file(l, p, true, in_folder);
    return;
  }
  struct stat s {};
  if (::stat(p.c_str(), &s) != 0) {
    if (!files::is_cloud_placeholder_path(p)) return;
    handle_file(p, std::nullopt, true, in_folder);
    return;
  }
  if (!S_ISDIR(s.st_mode)) {
    handle_file(p, std::nullopt, files::is_cloud_placeholder_path(p), in_folder);
    return;
  }
  if (is_skipped_folder(p)) return;
  if (!st_.walked_folders.insert({s.st_dev, s.st_ino}).second) return;
  merge_manifests(p);

  std::vector<fs::path> plain;
  std::vector<fs::path> stubs;
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    std::string entry_name = entry.filename().string();
    if (!state::is_valid_utf8(entry_name)) continue;
    if (!entry_name.empty() && entry_name[0] == '.') {
      if (is_stub_name(entry_name)) stubs.push_back(entry);
      continue;
    }
    plain.push_back(entry);
  }
  auto by_bytes = [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); };
  std::stable_sort(plain.begin(), plain.end(), by_bytes);
  std::stable_sort(stubs.begin(), stubs.end(), by_bytes);
  for (const fs::path& e : plain) walk(e, true);
  for (const fs::path& e : stubs) walk(e, true);
}

void Walker::handle_archive(const fs::path& l, const std::optional<fs::path>& stub, bool cloud) {
  if (!cloud) {
    if (!zip_) return;
    for (const ZipStagedEntry& e : unpack_zip_via_python(l, zip_->staging_dir, zip_->python,
                                                         zip_->vault_root, zip_->db_path)) {
      handle_member(e);
    }
    return;
  }
  fs::path c = canonical_path(l);
  if (st_.ignored_paths.count(c.native())) return;
  if (!st_.seen_paths.insert(c.native()).second) return;
  const fs::path& meta_path = stub ? *stub : c;
  struct stat s {};
  std::uint64_t size =
      ::lstat(meta_path.c_str(), &s) == 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
  std::string identity = db::meta_fingerprint_for_path(meta_path);
  if (!st_.known_hashes.insert(identity).second) return;
  ImportCandidate cand{
      proc_util::clean_display_path(c),
      last_component_or(c, "archive.zip"),
      "zip",
      size,
      identity,
      std::nullopt,
      "cloud_only",
      stub ? std::optional<std::string>(proc_util::clean_display_path(*stub)) : std::nullopt};
  out_.push_back(Found{std::move(cand), c});
}

void Walker::handle_member(const ZipStagedEntry& e) {
  auto ext = is_supported_evidence_file(e.path);
  if (!ext) return;
  std::error_code ec;
  fs::path c = fs::canonical(e.path, ec);
  if (ec) c = e.path;
  if (st_.ignored_paths.count(c.native())) return;
  if (!st_.seen_paths.insert(c.native()).second) return;
  std::string identity = e.sha256;
  if (identity.empty()) identity = sha256_file_lower(c).value_or("");
  if (!identity.empty() && !st_.known_hashes.insert(identity).second) return;
  ImportCandidate cand{
      proc_util::clean_display_path(c),
      e.file_name,
      *ext,
      e.size_bytes,
      identity,
      e.zip_source.empty() ? std::nullopt : std::optional<std::string>(e.zip_source),
      "local",
      std::nullopt};
  out_.push_back(Found{std::move(cand), c});
}

void Walker::handle_file(const fs::path& l, const std::optional<fs::path>& stub, bool cloud,
                         bool in_folder) {
  std::string ext_text = l.extension().string();
  if (state::is_valid_utf8(ext_text) && ext_text.size() == 4 && common::ascii_lower(ext_text) == ".zip") {
    handle_archive(l, stub, cloud);
    return;
  }
  auto ext = is_supported_evidence_file(l);
  if (!ext) return;
  std::string name = l.filename().string();
  if (in_folder && state::is_valid_utf8(name) && is_skipped_file_name(name)) return;

  fs::path parent = l.parent_path();
  if (!parent.empty()) {
    merge_manifests(parent);
    std::string stem = l.stem().string();
    if (in_folder && state::is_valid_utf8(stem)) {
      for (auto suffix : kTranscriptSuffixes) {
        if (common::is_plain_file(parent / (stem + std::string(suffix)))) return;
      }
    }
  }

  fs::path c = canonical_path(l);
  if (in_folder && st_.manifest_paths.count(c.native())) return;
  if (st_.ignored_paths.count(c.native())) return;
  if (stub && st_.ignored_paths.count(stub->native())) return;
  if (!st_.seen_paths.insert(c.native()).second) return;

  const fs::path& meta_path = stub ? *stub : c;
  std::uint64_t size = 0;
  std::string identity;
  struct stat s {};
  if (::lstat(meta_path.c_str(), &s) != 0) {
    if (cloud) identity = db::meta_fingerprint_for_path(meta_path);
  } else if (cloud) {
    size = static_cast<std::uint64_t>(s.st_size);
    identity = db::meta_fingerprint_for_path(meta_path);
  } else {
    size = static_cast<std::uint64_t>(s.st_size);
    if (size > 0 && should_hash(size)) {
      st_.hashed_bytes = saturating_add(st_.hashed_bytes, size);
      identity = sha256_file_lower(c).value_or("");
    }
  }
  if (!identity.empty() && !st_.known_hashes.insert(identity).second) return;

  ImportCandidate cand{
      proc_util::clean_display_path(c),
      last_component_or(c, "literature"),
      *ext,
      size,
      identity,
      std::nullopt,
      cloud ? "cloud_only" : "local",
      stub ? std::optional<std::string>(proc_util::clean_display_path(*stub)) : std::nullopt};
  out_.push_back(Found{std::move(cand), c});
}

// Unhashed local files of equal size may be equal: hash them now, keep the first of each
// content in walk order, drop the ones whose content is known.
void resolve_unhashed_duplicates(std::vector<Found>& found, ScanFilterState& st) {
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_size;
  std::vector<std::uint64_t> order;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const ImportCandidate& c = found[i].candidate;
    if (!c.sha256.empty() || c.cloud_status == "cloud_only" || c.size_bytes == 0) continue;
    auto& group = by_size[c.size_bytes];
    if (group.empty()) order.push_back(c.size_bytes);
    group.push_back(i);
  }
  std::vector<bool> drop(found.size(), false);
  for (std::uint64_t size : order) {
    const auto& group = by_size[size];
    if (group.size() < 2) continue;
    for (std::size_t i : group) {
      auto h = sha256_file_lower(found[i].real_path);
      if (!h) continue;
      if (!st.known_hashes.insert(*h).second) {
        drop[i] = true;
      } else {
        found[i].candidate.sha256 = *h;
      }
    }
  }
  std::vector<Found> kept;
  kept.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(found[i]));
  }
  found = std::move(kept);
}

}  // namespace

common::OJson to_json(const ImportCandidate& c) {
  common::OJson j = common::OJson::object();
  j["path"] = c.path;
  j["file_name"] = c.file_name;
  j["ext"] = c.ext;
  j["size_bytes"] = c.size_bytes;
  j["sha256"] = c.sha256;
  j["zip_source"] = common::or_null(c.zip_source);
  j["cloud_status"] = c.cloud_status;
  j["cloud_stub_path"] = common::or_null(c.cloud_stub_path);
  return j;
}

std::optional<std::string> is_supported_evidence_file(const fs::path& path) {
  if (!common::is_plain_file(path) && !files::is_cloud_placeholder_path(path)) return std::nullopt;
  std::string name = path.filename().string();
  if (name.empty() || !state::is_valid_utf8(name) || name[0] == '.') return std::nullopt;
  std::string ext = path.extension().string();
  if (ext.size() < 2 || !state::is_valid_utf8(ext)) return std::nullopt;
  ext = common::ascii_lower(ext.substr(1));
  if (is_importable_extension(ext)) return ext;
  return std::nullopt;
}

bool is_importable_extension(std::string_view ext) {
  for (auto e : kImportableExts) {
    if (ext == e) return true;
  }
  return false;
}

std::string unimportable_type_text(const std::string& display_name, const std::string& ext) {
  std::string list;
  for (auto e : kImportableExts) {
    if (!list.empty()) list += "、";
    list += e;
  }
  const std::string kind = ext.empty() ? std::string("无扩展名的文件") : "." + ext + " 文件";
  return "《" + display_name + "》未导入: 不支持导入" + kind + "；可导入的类型: " + list +
         "，以及 zip 压缩包";
}

std::optional<std::string> sha256_file_lower(const fs::path& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return std::nullopt;
  std::string mtime = mtime_ns_text(s);
  bool memo = mtime != "0";
  std::string key;
  StatHashCache& cache = stat_hash_cache();
  if (memo) {
    key =
        path.native() + '\0' + std::to_string(static_cast<std::uint64_t>(s.st_size)) + '\0' + mtime;
    std::lock_guard<std::mutex> lock(cache.mu);
    auto it = cache.map.find(key);
    if (it != cache.map.end()) return it->second;
  }
  auto digest = files::sha256_file_hex(path);
  if (!digest) return std::nullopt;
  std::string hex = common::ascii_lower(*digest);
  if (memo) {
    std::lock_guard<std::mutex> lock(cache.mu);
    if (cache.map.size() > kStatHashCacheMax) cache.map.clear();
    cache.map.emplace(std::move(key), hex);
  }
  return hex;
}

void load_manifest_exclusions(const fs::path& folder,
                              std::unordered_set<std::string>& manifest_paths,
                              std::unordered_set<std::string>& known_hashes) {
  for (auto name : kManifestNames) {
    try {
      fs::path file = folder / std::string(name);
      if (!common::is_plain_file(file) || files::is_cloud_placeholder_path(file)) continue;
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      std::stringstream buf;
      buf << in.rdbuf();
      std::string text = buf.str();
      if (!state::is_valid_utf8(text)) continue;
      common::Json doc = common::try_parse_json(text);
      if (doc.is_discarded() || !doc.is_object()) continue;
      auto exports = doc.find("exports");
      if (exports == doc.end() || !exports->is_object()) continue;
      for (auto it = exports->begin(); it != exports->end(); ++it) {
        fs::path joined = folder / it.key();
        std::error_code ec;
        fs::path canon = fs::canonical(joined, ec);
        manifest_paths.insert(ec ? joined.native() : canon.native());
        if (!it.value().is_object()) continue;
        auto sha = it.value().find("sha256");
        if (sha == it.value().end() || !sha->is_string()) continue;
        std::string h = common::ascii_lower(state::trim_ws(sha->get<std::string>()));
        if (!h.empty()) known_hashes.insert(h);
      }
    } catch (const std::exception&) {
      // An unreadable manifest excludes nothing.
    }
  }
}

std::vector<ImportCandidate> scan_import_paths_for_case(const std::vector<std::string>& paths,
                                                        const fs::path& db_path,
                                                        const std::optional<std::string>& case_id,
                                                        const state::AppState* app) {
  std::vector<ImportCandidate> result;
  try {
    ScanFilterState st;
    if (case_id && !state::trim_ws(*case_id).empty()) {
      const std::string& id = *case_id;  // the queries take the id as given
      if (auto ingested = db::list_case_ingested_hashes(db_path, id)) {
        st.known_hashes = std::move(*ingested);
      }
      db::IngestedSizes sizes = db::list_case_ingested_sizes(db_path, id);
      st.ingested_sizes = std::move(sizes.sizes);
      st.sizes_incomplete = sizes.sizes_incomplete;
      if (auto ignored = db::list_case_ignored_hashes(db_path, id)) {
        for (const std::string& h : *ignored) {
          if (!db::is_meta_fingerprint(h)) st.content_ignored = true;
          st.known_hashes.insert(h);
        }
      }
      st.ignored_paths = db::list_case_ignored_paths(db_path, id);
    }

    std::optional<ZipScanContext> zip;
    if (app != nullptr) {
      // An id that cannot be a folder name stages like a scan without a project.
      fs::path staging = zip_staging_dir(app->vault_root(), case_id)
                             .value_or(*zip_staging_dir(app->vault_root(), std::nullopt));
      zip = ZipScanContext{app->python_path(), app->vault_root(), app->get_db_path(), staging};
    }

    std::vector<Found> found;
    Walker walker(st, zip, found);
    for (const std::string& raw : paths) {
      std::string text = state::trim_ws(raw);
      if (text.empty()) continue;
      fs::path p = strip_trailing_separators(text);
      std::error_code ec;
      bool is_dir = fs::is_directory(p, ec);
      walker.walk(p, is_dir);
    }
    resolve_unhashed_duplicates(found, st);
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.candidate.path < b.candidate.path;
    });
    result.reserve(found.size());
    for (Found& f : found) result.push_back(std::move(f.candidate));
  } catch (const std::exception&) {
    // The scan has no error of its own; whatever was gathered before is answered.
  }
  return result;
}

}  // namespace importing
