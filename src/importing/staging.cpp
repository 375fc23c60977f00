/*
 * Copies dropped files and folders into a project's folder and then scans that folder.
 * stage_dropped_files_to_case picks the target, examines every dropped path, and copies file by
 * file through copy_single_file_dedup, which folders reach by way of copy_tree. Each file tries
 * its own name and then numbered ones; try_name decides whether a name is free, holds the same
 * bytes or is taken. Where the target is the source folder and a mirror folder exists, a second
 * copy goes there without affecting the reply's counts. No lock is held: stagers working at the
 * same time are kept apart by the file system refusing to create a name twice.
 */
#include "importing/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <random>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "db/case_folders.h"
#include "files/file_ops.h"
#include "files/folder_safety.h"
#include "organize/filing.h"
#include "proc_util/display_path.h"
#include "sidecar/cli_call.h"
#include "state/text_util.h"

namespace importing {

namespace fs = std::filesystem;

namespace {

// Attempts per name when another stager keeps taking and freeing it under our feet.
constexpr int kClaimRetries = 5;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string shown(const fs::path& p) { return proc_util::clean_display_path(p); }

// Folds an absent and a blank setting into one case, and hands on the trimmed text, so later code
// tests for presence alone.
std::optional<std::string> non_blank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = state::trim_ws(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Tells by the beginning of the text alone, without touching the disk: "/Volumes/Data/p",
// "//server/share" and a path starting with two backslashes count as external. choose_target does
// not create such folders, because making one while the drive is away would leave an ordinary
// local folder in its place.
bool is_external_path(const std::string& folder) {
  std::string t = state::trim_ws(state::utf8_lossy(folder));
  return t.rfind("/Volumes/", 0) == 0 || t.rfind("//", 0) == 0 || t.rfind("\\\\", 0) == 0;
}

// Creates a folder with its parents; the system's text on failure.
std::optional<std::string> make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return ec.message();
  // Confirms that a folder really stands there, since the path may name something else, such as a
  // plain file.
  if (!fs::is_directory(p, ec)) return errno_text(ENOTDIR);
  return std::nullopt;
}

bool same_digest(const fs::path& existing, const std::optional<std::string>& src_digest) {
  // Without a digest of the source nothing counts as identical, so the file gets a numbered name
  // rather than being taken for a duplicate unproved.
  if (!src_digest) return false;
  auto d = files::sha256_file_hex(existing);
  return d && *d == *src_digest;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is missing still counts as occupying the
  // name. link() would refuse that name as well.
  return ::lstat(p.c_str(), &st) == 0;
}

// A complete copy of the source under a hidden, unique name in the destination folder, removed
// when it goes out of scope (after it was linked to its final name or not).
class TempCopy {
 public:
  // The copy must lie in the destination folder itself, because a hard link cannot cross file
  // systems.
  explicit TempCopy(fs::path dir) : dir_(std::move(dir)) {}
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  ~TempCopy() {
    // Removes just the temporary name. Once a final name has been linked, the content lives on
    // under that one.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // The error text of the copy, if it fails.
  std::optional<std::string> ensure(const fs::path& src) {
    // Repeated calls reuse the finished copy, so trying many names copies the source once.
    if (!path_.empty()) return std::nullopt;
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    char name[96];
    // The process id separates processes, the counter separates calls within one, and the random
    // part covers ids that repeat, for instance on another machine sharing the folder. The leading
    // dot makes copy_tree pass over such files.
    std::snprintf(name, sizeof name, ".vt-staging-%d-%u-%08x.part", static_cast<int>(::getpid()),
                  counter.fetch_add(1), rd());
    fs::path p = dir_ / name;
    auto copied = files::safe_copy_file_bytes(src, p);
    if (!copied) return copied.error();
    // Set only after the copy succeeded, so a non-empty path_ means a complete copy.
    path_ = p;
    return std::nullopt;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path dir_;
  fs::path path_;
};

// Where hard links are not available: create the name exclusively and fill it from the
// finished temporary copy. 0, EEXIST, or the errno of the failure.
int claim_exclusive_and_fill(const fs::path& temp, const fs::path& dest) {
  // O_EXCL lets exactly one creator win; a name that exists, even as a link, gives EEXIST, which
  // sends try_name back to look at it. After this line the file is this call's own, so it may
  // remove it on failure.
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return errno;
  int in = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  int err = in < 0 ? errno : 0;
  std::vector<char> buf(1 << 20);
  while (err == 0) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    // write may accept fewer bytes than asked. Of 1,000 bytes read, a first write of 600 moves off
    // to 600, and the next one offers the remaining 400.
    for (ssize_t off = 0; off < n && err == 0;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = errno;
      if (w > 0) off += w;
    }
  }
  if (in >= 0) ::close(in);
  // Some write errors show up only when the data is flushed or the file closed, so both results
  // count. The first error is the one kept.
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  // A partly filled file must not keep the name, or later calls would treat it as somebody's
  // finished file.
  if (err != 0) ::unlink(dest.c_str());
  return err;
}

// kCopied and kIdentical end the search for a name; kTaken sends the caller on to the next number.
enum class Claim { kCopied, kIdentical, kTaken };

// Tries one name: free -> copy there; identical file there -> de-duplicated; else taken.
common::Result<Claim> try_name(const fs::path& src, const fs::path& dest_dir,
                               const std::string& name, const std::optional<std::string>& digest,
                               TempCopy& temp) {
  const fs::path dest = dest_dir / name;
  for (int attempt = 0; attempt < kClaimRetries; ++attempt) {
    // Looked at before any copying, so a name that is taken or holds the same content costs no
    // temporary copy.
    if (exists_no_follow(dest)) {
      return same_digest(dest, digest) ? Claim::kIdentical : Claim::kTaken;
    }
    if (auto err = temp.ensure(src)) {
      return staging_error(StagingError::kCopyFailed, {{"name", name}, {"detail", *err}});
    }
    // link, unlike rename, fails with EEXIST instead of replacing what stands there, so the
    // earlier check need not be free of races.
    int rc = ::link(temp.path().c_str(), dest.c_str()) == 0 ? 0 : errno;
    // These codes say that a link cannot be made here, not that the name is taken, so the name is
    // claimed by exclusive creation instead.
    if (rc == EPERM || rc == EOPNOTSUPP || rc == EXDEV || rc == EMLINK || rc == ENOSYS) {
      rc = claim_exclusive_and_fill(temp.path(), dest);
    }
    if (rc == 0) return Claim::kCopied;
    if (rc != EEXIST)
      return staging_error(StagingError::kCopyFailed, {{"name", name}, {"detail", errno_text(rc)}});
    // Another stager claimed the name a moment ago: look at what it put there.
  }
  // After five lost rounds the name is treated as taken, so the caller moves to another number
  // instead of looping here without end.
  return Claim::kTaken;
}

struct TreeGuard {
  // Device and inode identify a folder whatever path or link led to it. The set holds just the
  // folders now being descended through, so one folder reached by two sibling links is copied
  // twice, while a link back to a parent is skipped.
  std::set<std::pair<dev_t, ino_t>> on_stack;
  fs::path dest_root;  // canonical destination of the whole copy
};

common::Status copy_tree(const fs::path& src, const fs::path& dest, StageCounters& counters,
                         TreeGuard& guard) {
  if (auto err = make_dirs(dest))
    return staging_error(StagingError::kSubdirFailed, {{"path", shown(dest)}, {"detail", *err}});
  // Set by the outermost call alone; nested calls find it filled. It comes after make_dirs so that
  // the folder exists when its path is resolved.
  if (guard.dest_root.empty()) guard.dest_root = files::canonical_or_same(dest);

  struct stat self {};
  if (::stat(src.c_str(), &self) != 0) {
    return staging_error(StagingError::kReadDroppedDirFailed,
                         {{"path", shown(src)}, {"detail", errno_text(errno)}});
  }
  auto key = std::make_pair(self.st_dev, self.st_ino);
  // From here on, each return has to erase the key first, or a later link to this folder would be
  // mistaken for a cycle.
  guard.on_stack.insert(key);

  std::error_code ec;
  fs::directory_iterator it(src, ec);
  if (ec) {
    guard.on_stack.erase(key);
    return staging_error(StagingError::kReadDroppedDirFailed,
                         {{"path", shown(src)}, {"detail", ec.message()}});
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    std::string name = entry.filename().string();
    if (!state::is_valid_utf8(name) || name.empty() || name[0] == '.' || name == "__MACOSX") {
      continue;
    }
    struct stat st {};
    // stat follows links, so a link is judged by what it points to. A broken link, or an entry
    // that vanished since it was listed, is passed over.
    if (::stat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A link back to a folder being copied would never end; neither would reading from
      // the copy's own destination.
      if (guard.on_stack.count({st.st_dev, st.st_ino})) continue;
      // The entry is resolved first, so a link elsewhere in the tree that leads into the
      // destination is caught too.
      if (files::path_is_inside(files::canonical_or_same(entry), guard.dest_root)) continue;
      if (auto r = copy_tree(entry, dest / name, counters, guard); !r) {
        guard.on_stack.erase(key);
        return r;
      }
    } else if (S_ISREG(st.st_mode)) {
      // The first failure ends the whole copy, and files copied before it stay. Entries that are
      // neither folders nor regular files, such as pipes and sockets, match no branch.
      if (auto r = copy_single_file_dedup(entry, dest, counters); !r) {
        guard.on_stack.erase(key);
        return r;
      }
    }
  }
  guard.on_stack.erase(key);
  return common::ok_status();
}

// The reply when the project has no folder to copy into: the counts are zero, needs_source_dir is
// true, and no scan was run.
common::Json short_reply() {
  return common::Json{{"already_in_folder", 0},
                      {"copied_files", 0},
                      {"dedup_skipped", 0},
                      {"needs_source_dir", true}};
}

struct Target {
  fs::path dir;
  bool routed_to_mirror = false;
};

// Chooses (and creates when needed) the folder that receives the copies; none when the case
// has neither folder.
common::Result<std::optional<Target>> choose_target(const std::optional<std::string>& source,
                                                    const std::optional<std::string>& mirror) {
  if (!source && !mirror) return std::optional<Target>();
  if (!mirror) {
    // Without a mirror there is nothing to fall back on: an online source is used as it is, an
    // absent external one is refused, and an absent local one is created.
    if (files::is_dir_safely_online(*source)) return std::optional<Target>(Target{*source, false});
    if (is_external_path(*source)) {
      return staging_error(StagingError::kExternalUnreachable, {{"path", *source}});
    }
    if (auto err = make_dirs(*source)) {
      return staging_error(StagingError::kSourceUnreachable, {{"path", *source}, {"detail", *err}});
    }
    return std::optional<Target>(Target{*source, false});
  }
  if (!source) {
    if (auto err = make_dirs(*mirror))
      return staging_error(StagingError::kMirrorUnreachable, {{"path", *mirror}, {"detail", *err}});
    return std::optional<Target>(Target{*mirror, true});
  }
  // The source has priority even when a mirror is set, so the mirror becomes the target only if
  // the source is offline and cannot be made.
  if (files::is_dir_safely_online(*source)) return std::optional<Target>(Target{*source, false});
  // The order of the two tests matters: for an external path make_dirs is not run at all. With the
  // source "/Volumes/Data/p" offline and a mirror "/home/u/m", control falls through and the
  // mirror is returned with routed_to_mirror true.
  if (!is_external_path(*source) && !make_dirs(*source)) {
    return std::optional<Target>(Target{*source, false});
  }
  if (auto err = make_dirs(*mirror)) {
    return staging_error(StagingError::kNasOfflineNoMirror, {{"path", *mirror}, {"detail", *err}});
  }
  return std::optional<Target>(Target{*mirror, true});
}

// A dropped path, examined once.
struct Dropped {
  fs::path path;  // canonical (or as given when it does not resolve)
  bool is_file = false;
  bool is_dir = false;
  bool already_in_folder = false;
};

}  // namespace

std::string_view error_kind_name(StagingError kind) {
  switch (kind) {
    case StagingError::kExternalUnreachable:
      return "staging.external_unreachable";
    case StagingError::kSourceUnreachable:
      return "staging.source_unreachable";
    case StagingError::kMirrorUnreachable:
      return "staging.mirror_unreachable";
    case StagingError::kNasOfflineNoMirror:
      return "staging.nas_offline_no_mirror";
    case StagingError::kTargetDirFailed:
      return "staging.target_dir_failed";
    case StagingError::kCopyFailed:
      return "staging.copy_failed";
    case StagingError::kTooManySameNames:
      return "staging.too_many_same_names";
    case StagingError::kSubdirFailed:
      return "staging.subdir_failed";
    case StagingError::kReadDroppedDirFailed:
      return "staging.read_dropped_dir_failed";
    case StagingError::kFolderContainsProject:
      return "staging.folder_contains_project";
  }
  return "";
}

common::Error staging_error(StagingError kind, common::ErrorFields fields) {
  // The texts are read out before fields is moved into the error at the end, so that move must
  // stay last.
  const std::string path = common::error_field(fields, "path");
  const std::string name = common::error_field(fields, "name");
  const std::string detail = common::error_field(fields, "detail");
  std::string text;
  switch (kind) {
    case StagingError::kExternalUnreachable:
      text = "当前无法访问外置/NAS 课题文件夹 " + path +
             "（尚未开启本机离线镜像）。请先挂载磁盘，或在联网时开启「外出离线镜像」。";
      break;
    case StagingError::kSourceUnreachable:
      text = "无法访问课题资料基础文件夹 " + path + ": " + detail;
      break;
    case StagingError::kMirrorUnreachable:
      text = "无法访问本机离线镜像文件夹 " + path + ": " + detail;
      break;
    case StagingError::kNasOfflineNoMirror:
      text = "NAS 目录离线且无法访问本机离线镜像 " + path + ": " + detail;
      break;
    case StagingError::kTargetDirFailed:
      text = "创建目标目录失败 " + path + ": " + detail;
      break;
    case StagingError::kCopyFailed:
      text = "复制文件到项目文件夹失败 (" + name + "): " + detail;
      break;
    case StagingError::kTooManySameNames:
      text = "项目文件夹中同名文件过多，无法保存 " + name;
      break;
    case StagingError::kSubdirFailed:
      text = "创建子目录失败 " + path + ": " + detail;
      break;
    case StagingError::kReadDroppedDirFailed:
      text = "读取拖入目录失败 " + path + ": " + detail;
      break;
    case StagingError::kFolderContainsProject:
      text = "拖入的文件夹 " + path + " 包含本课题资料文件夹 " +
             common::error_field(fields, "folder") +
             "，无法将其复制到自身之中。请拖入其中的文件或子文件夹。";
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Status copy_single_file_dedup(const fs::path& src, const fs::path& dest_dir,
                                      StageCounters& counters) {
  std::string name = src.filename().string();
  // A skipped name is reported as success, so one hidden file does not stop the folder copy around
  // it.
  if (name.empty() || !state::is_valid_utf8(name) || name[0] == '.') return common::ok_status();
  if (auto err = make_dirs(dest_dir)) {
    return staging_error(StagingError::kTargetDirFailed,
                         {{"path", shown(dest_dir)}, {"detail", *err}});
  }
  // Taken once and compared with each occupied name tried. If the source cannot be hashed, copying
  // is still attempted, just without de-duplication.
  const std::optional<std::string> digest = files::sha256_file_hex(src);
  // Lives as long as the whole search, so every candidate name shares one temporary copy, and each
  // return below removes it.
  TempCopy temp(dest_dir);

  const fs::path as_path(name);
  // Only the last extension is split off, so the number goes in front of it: "a.tar.gz" becomes
  // "a.tar_2.gz", and "README" becomes "README_2".
  const std::string stem = as_path.stem().string();
  std::string ext = as_path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);

  // Number 1 stands for the plain name. If "note.pdf" holds other content and "note_2.pdf" the
  // same bytes as the source, the search stops at 2 and counts a duplicate; if "note_2.pdf" is
  // free, the copy goes there.
  for (int n = 1; n <= kMaxNumberedName; ++n) {
    std::string candidate = n == 1        ? name
                            : ext.empty() ? stem + "_" + std::to_string(n)
                                          : stem + "_" + std::to_string(n) + "." + ext;
    auto claim = try_name(src, dest_dir, candidate, digest, temp);
    if (!claim) return claim.failure();
    if (*claim == Claim::kCopied) {
      ++counters.copied_files;
      return common::ok_status();
    }
    if (*claim == Claim::kIdentical) {
      ++counters.dedup_skipped;
      return common::ok_status();
    }
  }
  return staging_error(StagingError::kTooManySameNames, {{"name", name}});
}

common::Status copy_tree_into_base_dir(const fs::path& src, const fs::path& dest,
                                       StageCounters& counters) {
  // Every copy starts with a fresh guard, whose empty dest_root tells the first copy_tree call to
  // fill it in.
  TreeGuard guard;
  return copy_tree(src, dest, counters, guard);
}

common::Result<common::Json> stage_dropped_files_to_case(
    const state::AppState& app, const std::string& case_id, const std::vector<std::string>& paths,
    const std::optional<std::string>& fallback_source_dir) {
  const fs::path db_path = app.get_db_path();
  // Must come before the folders are read below, so that a folder bound by this call already
  // counts for it.
  if (auto fallback = non_blank(fallback_source_dir)) {
    auto bound =
        db::validate_and_bind_case_source_dir(db_path, app.vault_root(), case_id, fallback);
    if (!bound) return bound.failure();
  }
  auto dirs = db::get_case_all_dirs(db_path, case_id);
  if (!dirs) return dirs.failure();
  const std::optional<std::string> source = non_blank(dirs->source_dir);
  const std::optional<std::string> mirror = non_blank(dirs->local_mirror_dir);

  auto chosen = choose_target(source, mirror);
  if (!chosen) return chosen.failure();
  if (!chosen->has_value()) return short_reply();
  const bool routed = (*chosen)->routed_to_mirror;
  // Resolved like the dropped paths further down, so that the tests for one lying inside the other
  // compare the same form.
  const fs::path target = files::canonical_or_same((*chosen)->dir);

  std::optional<fs::path> second;
  // When the copies are routed to the mirror, the target is the mirror already and a second copy
  // would repeat it. A mirror folder that is not there is left alone, not created.
  if (!routed && mirror) {
    std::error_code ec;
    if (fs::is_directory(*mirror, ec)) second = files::canonical_or_same(*mirror);
  }
  std::optional<fs::path> filing;
  if (auto f = non_blank(dirs->filing_dir); f && files::is_dir_safely_online(*f)) {
    filing = files::canonical_or_same(*f);
  }

  // Examine every dropped path first, so that a refused folder stops the call before anything
  // is copied.
  std::vector<Dropped> dropped;
  for (const std::string& raw : paths) {
    std::string text = state::trim_ws(raw);
    // Blank entries, and below them paths that cannot be examined, drop out without an error or a
    // count.
    if (text.empty()) continue;
    struct stat st {};
    if (::stat(text.c_str(), &st) != 0) continue;
    Dropped d;
    d.path = files::canonical_or_same(text);
    d.is_file = S_ISREG(st.st_mode);
    d.is_dir = S_ISDIR(st.st_mode);
    // Files in the filing folder count as present too, so dropping them does not bring a second
    // copy into the target.
    d.already_in_folder =
        files::path_is_inside(d.path, target) || (filing && files::path_is_inside(d.path, *filing));
    if (!d.already_in_folder && d.is_dir) {
      // The arguments are the other way round from the test above: here the target lies inside the
      // dropped folder. With the target "/work/p", dropping "/work" is refused, while
      // "/work/p/a.pdf" was counted as already in the folder.
      if (files::path_is_inside(target, d.path)) {
        return staging_error(StagingError::kFolderContainsProject,
                             {{"path", shown(d.path)}, {"folder", shown(target)}});
      }
      if (second && files::path_is_inside(*second, d.path)) {
        return staging_error(StagingError::kFolderContainsProject,
                             {{"path", shown(d.path)}, {"folder", shown(*second)}});
      }
    }
    dropped.push_back(std::move(d));
  }

  StageCounters counters;
  std::uint64_t already_in_folder = 0;
  for (const Dropped& d : dropped) {
    if (d.already_in_folder) {
      ++already_in_folder;
      continue;
    }
    // Something dropped from within the mirror goes to the target but is not copied into the
    // mirror again.
    const bool mirror_copy = second && !files::path_is_inside(d.path, *second);
    if (d.is_file) {
      if (auto r = copy_single_file_dedup(d.path, target, counters); !r) return r.failure();
      if (mirror_copy) {
        // Separate counters keep the second copy out of the reply, and the dropped result means
        // that a failing mirror does not fail the call.
        StageCounters ignored;
        (void)copy_single_file_dedup(d.path, *second, ignored);
      }
    } else if (d.is_dir) {
      std::string name = d.path.filename().string();
      if (name.empty() || !state::is_valid_utf8(name)) continue;
      // The folder keeps its own name under the target. If one of that name exists, the two are
      // merged, and each file in it is de-duplicated or numbered by itself.
      if (auto r = copy_tree_into_base_dir(d.path, target / name, counters); !r) {
        return r.failure();
      }
      if (mirror_copy) {
        StageCounters ignored;
        (void)copy_tree_into_base_dir(d.path, *second / name, ignored);
      }
    }
  }

  // Runs after all copying so that it can see the new files, and also when nothing was copied. If
  // it fails, the call returns an error although the copies remain.
  auto scan = organize::scan_incremental_case_folder(app, {.case_id = case_id});
  if (!scan) return scan.failure();
  return common::Json{{"already_in_folder", already_in_folder},
                      {"copied_files", counters.copied_files},
                      {"dedup_skipped", counters.dedup_skipped},
                      {"needs_source_dir", false},
                      {"routed_to_offline_mirror", routed},
                      {"scan", std::move(*scan)},
                      {"source_dir", shown(target)}};
}

}  // namespace importing
