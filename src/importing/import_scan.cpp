#include "importing/import_scan.h"
#include "common/json_parse.h"
#include "common/text.h"

#include <sys/stat.h>

#include <cerrno>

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

#include "db/cases.h"
#include "db/ignored_files.h"
#include "files/file_ops.h"
#include "importing/import_item.h"
#include "importing/placeholders_zip.h"
#include "importing/scan_rules.h"
#include "proc_util/display_path.h"
#include "state/text_util.h"

namespace importing {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStatHashCacheMax = 8000;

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

bool is_skipped_folder(const fs::path& folder) {
  std::string name = folder.filename().string();
  if (!state::is_valid_utf8(name)) return false;
  return is_program_folder_name(name, folder.parent_path().filename().string());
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
  // Why a hash is known, to say why a file was left out: the project holds it, the user ignores
  // it, an export wrote it, or a file offered earlier in this scan has it (that file's path).
  std::unordered_set<std::string> ingested_hashes;
  std::unordered_set<std::string> ignored_hashes;
  std::unordered_set<std::string> exported_hashes;
  std::unordered_map<std::string, std::string> offered_hashes;
  // Folders already walked in this scan, by device and inode: a link back to an enclosing
  // folder (or any folder met twice) is not walked again.
  std::set<std::pair<dev_t, ino_t>> walked_folders;
  // Folders whose manifests were merged already (the merge is idempotent).
  std::unordered_set<std::string> merged_manifest_folders;
  // Canonical forms of folders, by the folder's path as walked.
  std::unordered_map<std::string, fs::path> canonical_folders;
  ScanLeftOut left_out;
};

// What a left-out file's line says beside its path and kind.
struct LeftOutNote {
  std::string detail = {};
  std::optional<std::string> zip_source = std::nullopt;
  std::optional<std::string> member = std::nullopt;
};

void note_left_out(ScanLeftOut& out, const fs::path& path, LeftOutKind kind,
                   LeftOutNote note = {}) {
  const std::string name(left_out_kind_name(kind));
  ++out.counts[name];
  ++out.total;
  if (out.files.size() >= scan_rules().max_left_out_listed) return;
  out.files.push_back(LeftOutFile{.path = proc_util::clean_display_path(path),
                                  .file_name = state::utf8_lossy(path.filename().string()),
                                  .kind = name,
                                  .detail = std::move(note.detail),
                                  .zip_source = std::move(note.zip_source),
                                  .member = std::move(note.member)});
}

// The display form of a cloud file's placeholder, when it has one.
std::optional<std::string> shown_stub(const std::optional<fs::path>& stub) {
  if (!stub) return std::nullopt;
  return proc_util::clean_display_path(*stub);
}

// How the walk met a file: through its cloud placeholder `stub` (when it has one), whether its
// content is only in the cloud, inside a walked folder, or chosen by the user itself.
struct FileMet {
  std::optional<fs::path> stub = std::nullopt;
  bool cloud = false;
  bool in_folder = false;
  bool chosen = false;
};

class Walker {
 public:
  Walker(ScanFilterState& st, const std::optional<ZipUnpackCall>& zip, std::vector<Found>& out)
      : st_(st), zip_(zip), out_(out) {}

  void walk(const fs::path& p, bool in_folder, bool chosen);
  void merge_manifests(const fs::path& folder);

 private:
  void handle_file(const fs::path& l, const FileMet& met);
  void handle_archive(const fs::path& l, const std::optional<fs::path>& stub, bool cloud);
  void handle_member(const ZipStagedEntry& e);
  fs::path canonical_path(const fs::path& l);
  bool should_hash(std::uint64_t size) const;
  // Takes a file's identity for this scan: true when it is new, else notes why it was left out.
  bool take_identity(const std::string& identity, const fs::path& shown, const fs::path& c,
                     const std::optional<std::string>& zip_source = std::nullopt);

  ScanFilterState& st_;
  const std::optional<ZipUnpackCall>& zip_;
  std::vector<Found>& out_;
};

void Walker::merge_manifests(const fs::path& folder) {
  if (!st_.merged_manifest_folders.insert(folder.native()).second) return;
  std::unordered_set<std::string> hashes;
  load_manifest_exclusions(folder, st_.manifest_paths, hashes);
  for (const auto& h : hashes) {
    st_.exported_hashes.insert(h);
    st_.known_hashes.insert(h);
  }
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

bool Walker::take_identity(const std::string& identity, const fs::path& shown, const fs::path& c,
                           const std::optional<std::string>& zip_source) {
  if (identity.empty()) return true;
  if (st_.known_hashes.insert(identity).second) {
    st_.offered_hashes.emplace(identity, proc_util::clean_display_path(c));
    return true;
  }
  LeftOutKind kind = LeftOutKind::kDuplicate;
  std::string detail;
  if (st_.ingested_hashes.count(identity)) {
    kind = LeftOutKind::kAlreadyImported;
  } else if (st_.ignored_hashes.count(identity)) {
    kind = LeftOutKind::kIgnored;
  } else if (st_.exported_hashes.count(identity)) {
    kind = LeftOutKind::kExported;
  } else if (auto it = st_.offered_hashes.find(identity); it != st_.offered_hashes.end()) {
    detail = it->second;
  }
  note_left_out(st_.left_out, shown, kind, {.detail = std::move(detail), .zip_source = zip_source});
  return false;
}

void Walker::walk(const fs::path& p, bool in_folder, bool chosen) {
  std::string name = p.filename().string();
  if (is_stub_name(name)) {
    fs::path l = p.parent_path() / *files::unwrap_icloud_stub_filename(name);
    handle_file(l, {.stub = p, .cloud = true, .in_folder = in_folder, .chosen = chosen});
    return;
  }
  struct stat s {};
  if (::stat(p.c_str(), &s) != 0) {
    if (!files::is_cloud_placeholder_path(p)) {
      note_left_out(st_.left_out, p,
                    chosen && errno == ENOENT ? LeftOutKind::kNotFound : LeftOutKind::kUnreadable);
      return;
    }
    handle_file(p, {.cloud = true, .in_folder = in_folder, .chosen = chosen});
    return;
  }
  if (!S_ISDIR(s.st_mode)) {
    handle_file(
        p,
        {.cloud = files::is_cloud_placeholder_path(p), .in_folder = in_folder, .chosen = chosen});
    return;
  }
  if (is_skipped_folder(p)) {
    note_left_out(st_.left_out, p, LeftOutKind::kProgramFolder);
    return;
  }
  if (!st_.walked_folders.insert({s.st_dev, s.st_ino}).second) return;
  merge_manifests(p);

  std::vector<fs::path> plain;
  std::vector<fs::path> stubs;
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) {
    note_left_out(st_.left_out, p, LeftOutKind::kUnreadable);
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    std::string entry_name = entry.filename().string();
    if (!state::is_valid_utf8(entry_name)) {
      note_left_out(st_.left_out, entry, LeftOutKind::kUnreadable, {.detail = "name"});
      continue;
    }
    // Hidden entries (the desktop's and the tools' own files) are not listed as left out.
    if (!entry_name.empty() && entry_name[0] == '.') {
      if (is_stub_name(entry_name)) stubs.push_back(entry);
      continue;
    }
    plain.push_back(entry);
  }
  auto by_bytes = [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); };
  std::stable_sort(plain.begin(), plain.end(), by_bytes);
  std::stable_sort(stubs.begin(), stubs.end(), by_bytes);
  for (const fs::path& e : plain) walk(e, true, false);
  for (const fs::path& e : stubs) walk(e, true, false);
}

void Walker::handle_archive(const fs::path& l, const std::optional<fs::path>& stub, bool cloud) {
  if (!cloud) {
    if (!zip_) return;
    ZipUnpackCall call = *zip_;
    call.zip_path = l;
    ZipUnpack unpacked = unpack_zip_answer(call);
    // A refused archive is left out with its cause and the member the cause is about.
    if (unpacked.entries.empty())
      note_left_out(st_.left_out, l, LeftOutKind::kArchiveUnreadable,
                    {.detail = unpacked.cause, .member = unpacked.member});
    for (const ZipStagedEntry& e : unpacked.entries) handle_member(e);
    return;
  }
  fs::path c = canonical_path(l);
  if (st_.ignored_paths.count(c.native())) {
    note_left_out(st_.left_out, c, LeftOutKind::kIgnored);
    return;
  }
  if (!st_.seen_paths.insert(c.native()).second) return;
  const fs::path& meta_path = stub ? *stub : c;
  struct stat s {};
  std::uint64_t size =
      ::lstat(meta_path.c_str(), &s) == 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
  std::string identity = db::meta_fingerprint_for_path(meta_path);
  if (!take_identity(identity, c, c)) return;
  ImportCandidate cand{.path = proc_util::clean_display_path(c),
                       .file_name = last_component_or(c, "archive.zip"),
                       .ext = "zip",
                       .size_bytes = size,
                       .sha256 = identity,
                       .cloud_status = "cloud_only",
                       .cloud_stub_path = shown_stub(stub)};
  out_.push_back(Found{std::move(cand), c});
}

void Walker::handle_member(const ZipStagedEntry& e) {
  const std::optional<std::string> source =
      e.zip_source.empty() ? std::nullopt : std::optional<std::string>(e.zip_source);
  auto ext = is_supported_evidence_file(e.path);
  if (!ext) {
    note_left_out(st_.left_out, e.path, LeftOutKind::kUnsupportedType,
                  {.detail = lowercase_extension(e.path), .zip_source = source});
    return;
  }
  std::error_code ec;
  fs::path c = fs::canonical(e.path, ec);
  if (ec) c = e.path;
  if (st_.ignored_paths.count(c.native())) {
    note_left_out(st_.left_out, c, LeftOutKind::kIgnored, {.zip_source = source});
    return;
  }
  if (!st_.seen_paths.insert(c.native()).second) return;
  std::string identity = e.sha256;
  if (identity.empty()) identity = sha256_file_lower(c).value_or("");
  if (!take_identity(identity, c, c, source)) return;
  ImportCandidate cand{.path = proc_util::clean_display_path(c),
                       .file_name = e.file_name,
                       .ext = *ext,
                       .size_bytes = e.size_bytes,
                       .sha256 = identity,
                       .zip_source = source,
                       .cloud_status = "local"};
  out_.push_back(Found{std::move(cand), c});
}

void Walker::handle_file(const fs::path& l, const FileMet& met) {
  std::string ext_text = l.extension().string();
  if (state::is_valid_utf8(ext_text) && ext_text.size() == 4 &&
      common::ascii_lower(ext_text) == ".zip") {
    handle_archive(l, met.stub, met.cloud);
    return;
  }
  std::string name = l.filename().string();
  auto ext = is_supported_evidence_file(l);
  if (!ext) {
    const std::string lowered = lowercase_extension(l);
    if (met.chosen && !name.empty() && name[0] == '.') {
      note_left_out(st_.left_out, l, LeftOutKind::kHidden);
    } else if (is_importable_extension(lowered)) {
      note_left_out(st_.left_out, l, LeftOutKind::kUnreadable);  // not a plain file
    } else {
      note_left_out(st_.left_out, l, LeftOutKind::kUnsupportedType, {.detail = lowered});
    }
    return;
  }
  // An Office owner file is never a document, whether met in a folder or chosen.
  if (is_office_owner_name(name)) {
    note_left_out(st_.left_out, l, LeftOutKind::kOfficeOwnerFile);
    return;
  }

  fs::path parent = l.parent_path();
  if (!parent.empty()) merge_manifests(parent);

  fs::path c = canonical_path(l);
  if (met.in_folder && st_.manifest_paths.count(c.native())) {
    note_left_out(st_.left_out, c, LeftOutKind::kExported);
    return;
  }
  if (st_.ignored_paths.count(c.native()) ||
      (met.stub && st_.ignored_paths.count(met.stub->native()))) {
    note_left_out(st_.left_out, c, LeftOutKind::kIgnored);
    return;
  }
  if (!st_.seen_paths.insert(c.native()).second) return;

  const fs::path& meta_path = met.stub ? *met.stub : c;
  std::uint64_t size = 0;
  std::string identity;
  struct stat s {};
  if (::lstat(meta_path.c_str(), &s) != 0) {
    if (met.cloud) identity = db::meta_fingerprint_for_path(meta_path);
  } else if (met.cloud) {
    size = static_cast<std::uint64_t>(s.st_size);
    identity = db::meta_fingerprint_for_path(meta_path);
  } else {
    size = static_cast<std::uint64_t>(s.st_size);
    if (size == 0) {
      // Nothing to import (a cloud file's placeholder is taken by its metadata above).
      note_left_out(st_.left_out, c, LeftOutKind::kEmptyFile);
      return;
    }
    if (should_hash(size)) {
      st_.hashed_bytes = saturating_add(st_.hashed_bytes, size);
      identity = sha256_file_lower(c).value_or("");
    }
  }
  if (!take_identity(identity, c, c)) return;

  ImportCandidate cand{.path = proc_util::clean_display_path(c),
                       .file_name = last_component_or(c, "literature"),
                       .ext = *ext,
                       .size_bytes = size,
                       .sha256 = identity,
                       .cloud_status = met.cloud ? "cloud_only" : "local",
                       .cloud_stub_path = shown_stub(met.stub)};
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
        std::string first;
        if (auto it = st.offered_hashes.find(*h); it != st.offered_hashes.end()) first = it->second;
        LeftOutKind kind = st.ingested_hashes.count(*h)   ? LeftOutKind::kAlreadyImported
                           : st.ignored_hashes.count(*h)  ? LeftOutKind::kIgnored
                           : st.exported_hashes.count(*h) ? LeftOutKind::kExported
                                                          : LeftOutKind::kDuplicate;
        note_left_out(st.left_out, found[i].real_path, kind,
                      {.detail = kind == LeftOutKind::kDuplicate ? first : std::string()});
      } else {
        found[i].candidate.sha256 = *h;
        st.offered_hashes.emplace(*h, found[i].candidate.path);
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
  for (const auto& e : scan_rules().importable_extensions) {
    if (ext == e) return true;
  }
  return false;
}

std::string unimportable_type_text(const std::string& display_name, const std::string& ext) {
  std::string list;
  for (const auto& e : scan_rules().importable_extensions) {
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

namespace {

// A manifest's JSON object; none when it is missing, a placeholder, unreadable, too large or not
// a JSON object.
std::optional<common::Json> read_manifest(const fs::path& file) {
  constexpr std::uintmax_t kMaxManifestBytes = 16u << 20;
  if (!common::is_plain_file(file) || files::is_cloud_placeholder_path(file)) return std::nullopt;
  std::error_code ec;
  if (fs::file_size(file, ec) > kMaxManifestBytes || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (!state::is_valid_utf8(text)) return std::nullopt;
  common::Json doc = common::try_parse_json(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

void add_manifest_path(const fs::path& joined, std::unordered_set<std::string>& manifest_paths) {
  std::error_code ec;
  fs::path canon = fs::canonical(joined, ec);
  manifest_paths.insert(ec ? joined.native() : canon.native());
}

void add_manifest_hash(const common::Json& entry, std::unordered_set<std::string>& hashes) {
  if (!entry.is_object()) return;
  auto sha = entry.find("sha256");
  if (sha == entry.end() || !sha->is_string()) return;
  std::string h = common::ascii_lower(state::trim_ws(sha->get<std::string>()));
  if (!h.empty()) hashes.insert(h);
}

// A filing export's manifest: {"files": [{"folder", "name", "sha256"?}]}, the files it wrote into
// the tree whose root holds it. Names that could lead out of the tree are passed over.
void load_filing_manifest(const fs::path& folder, std::unordered_set<std::string>& manifest_paths,
                          std::unordered_set<std::string>& known_hashes) {
  auto doc = read_manifest(folder / scan_rules().filing_manifest);
  if (!doc) return;
  auto list = doc->find("files");
  if (list == doc->end() || !list->is_array()) return;
  for (const auto& f : *list) {
    if (!f.is_object()) continue;
    auto name = f.find("name");
    if (name == f.end() || !name->is_string()) continue;
    std::string sub;
    if (auto fld = f.find("folder"); fld != f.end() && fld->is_string())
      sub = fld->get<std::string>();
    const std::string n = name->get<std::string>();
    if (n.empty() || n.find('/') != std::string::npos || n == "." || n == ".." ||
        sub.find('/') != std::string::npos || sub == "." || sub == "..")
      continue;
    add_manifest_path(sub.empty() ? folder / n : folder / sub / n, manifest_paths);
    add_manifest_hash(f, known_hashes);
  }
}

}  // namespace

void load_manifest_exclusions(const fs::path& folder,
                              std::unordered_set<std::string>& manifest_paths,
                              std::unordered_set<std::string>& known_hashes) {
  try {
    load_filing_manifest(folder, manifest_paths, known_hashes);
  } catch (const std::exception&) {
    // An unreadable manifest excludes nothing.
  }
  for (const auto& name : scan_rules().export_manifests) {
    try {
      auto doc = read_manifest(folder / name);
      if (!doc) continue;
      auto exports = doc->find("exports");
      if (exports == doc->end() || !exports->is_object()) continue;
      for (auto it = exports->begin(); it != exports->end(); ++it) {
        add_manifest_path(folder / it.key(), manifest_paths);
        add_manifest_hash(it.value(), known_hashes);
      }
    } catch (const std::exception&) {
      // An unreadable manifest excludes nothing.
    }
  }
}

ScanReport scan_import_report(const std::vector<std::string>& paths, const fs::path& db_path,
                              const std::optional<std::string>& case_id,
                              const state::AppState* app) {
  ScanReport report;
  ScanFilterState st;
  try {
    std::optional<std::string> filing_dir;
    if (case_id && !state::trim_ws(*case_id).empty()) {
      const std::string& id = *case_id;  // the queries take the id as given
      if (auto ingested = db::list_case_ingested_hashes(db_path, id)) {
        st.known_hashes = std::move(*ingested);
        st.ingested_hashes = st.known_hashes;
      }
      db::IngestedSizes sizes = db::list_case_ingested_sizes(db_path, id);
      st.ingested_sizes = std::move(sizes.sizes);
      st.sizes_incomplete = sizes.sizes_incomplete;
      if (auto ignored = db::list_case_ignored_hashes(db_path, id)) {
        for (const std::string& h : *ignored) {
          if (!db::is_meta_fingerprint(h)) st.content_ignored = true;
          st.known_hashes.insert(h);
          if (!st.ingested_hashes.count(h)) st.ignored_hashes.insert(h);
        }
      }
      st.ignored_paths = db::list_case_ignored_paths(db_path, id);
      if (auto project = db::get_case(db_path, id)) filing_dir = project->filing_dir;
    }

    std::optional<ZipUnpackCall> zip;
    if (app != nullptr) {
      // An id that cannot be a folder name stages like a scan without a project.
      const std::optional<std::string> no_project;
      fs::path staging = zip_staging_dir(app->vault_root(), case_id)
                             .value_or(*zip_staging_dir(app->vault_root(), no_project));
      // Every archive the walk meets is unpacked with these; its own path is set per archive.
      zip = ZipUnpackCall{.staging_dir = staging,
                          .python = app->python_path(),
                          .vault_root = app->vault_root(),
                          .db_path = app->get_db_path()};
    }

    std::vector<Found> found;
    Walker walker(st, zip, found);
    // What the project's filing step wrote is known before any of its folders is met, also
    // when only a folder inside the filing tree was chosen.
    if (filing_dir && !state::trim_ws(*filing_dir).empty()) {
      std::error_code ec;
      fs::path root = fs::canonical(strip_trailing_separators(state::trim_ws(*filing_dir)), ec);
      if (!ec) walker.merge_manifests(root);
    }
    for (const std::string& raw : paths) {
      std::string text = state::trim_ws(raw);
      if (text.empty()) continue;
      fs::path p = strip_trailing_separators(text);
      std::error_code ec;
      bool is_dir = fs::is_directory(p, ec);
      walker.walk(p, is_dir, /*chosen=*/true);
    }
    resolve_unhashed_duplicates(found, st);
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.candidate.path < b.candidate.path;
    });
    report.candidates.reserve(found.size());
    for (Found& f : found) report.candidates.push_back(std::move(f.candidate));
  } catch (const std::exception&) {
    // The scan has no error of its own; whatever was gathered before is answered.
  }
  report.left_out = std::move(st.left_out);
  std::stable_sort(report.left_out.files.begin(), report.left_out.files.end(),
                   [](const LeftOutFile& a, const LeftOutFile& b) { return a.path < b.path; });
  return report;
}

std::vector<ImportCandidate> scan_import_paths_for_case(const std::vector<std::string>& paths,
                                                        const fs::path& db_path,
                                                        const std::optional<std::string>& case_id,
                                                        const state::AppState* app) {
  return scan_import_report(paths, db_path, case_id, app).candidates;
}

common::OJson to_json(const LeftOutFile& f) {
  common::OJson j = common::OJson::object();
  j["path"] = f.path;
  j["file_name"] = f.file_name;
  j["kind"] = f.kind;
  j["detail"] = f.detail;
  j["zip_source"] = common::or_null(f.zip_source);
  j["member"] = common::or_null(f.member);
  return j;
}

void add_left_out_json(const ScanLeftOut& l, common::OJson& into) {
  common::OJson files = common::OJson::array();
  for (const auto& f : l.files) files.push_back(to_json(f));
  into["left_out"] = std::move(files);
  common::OJson counts = common::OJson::object();
  for (const auto& [kind, n] : l.counts) counts[kind] = n;
  into["left_out_counts"] = std::move(counts);
  into["left_out_total"] = l.total;
}

common::OJson to_json(const ScanReport& r) {
  common::OJson j = common::OJson::object();
  common::OJson candidates = common::OJson::array();
  for (const auto& c : r.candidates) candidates.push_back(to_json(c));
  j["candidates"] = std::move(candidates);
  add_left_out_json(r.left_out, j);
  return j;
}

}  // namespace importing
