/*
 * Copies files between folder trees by writing the content to a temporary beside the target and
 * renaming it into place once it is complete. stage_copy checks before and after the copy that the
 * source is still the expected one; put_new or put_replacing then places the result, or discard
 * drops it. Paths are walked below an opened Root one folder at a time without following links,
 * while DirCache keeps the opened parents and WriteGate can stop the run before a write.
 * Temporaries carry the gate's token, and a mark file with the same token lets remove_leftovers
 * tell a dead run's remains from a live one's. A source that cannot be taken now is answered as a
 * miss, while a failing write throws Fatal.
 */
#include "mirror/safe_fs.h"
#include "mirror/case_mirror.h"
#include "platform/open_writers.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <random>
#include <set>

namespace mirror::safe_fs {

namespace fs = std::filesystem;

namespace {

// 1 MiB: the most one kernel copy call is asked for, and the buffer size of the fallback.
constexpr std::size_t kCopyChunk = 1 << 20;

// Joins the first n components only, so an error text can name the very folder that failed;
// callers pass i + 1 to include component i.
std::string join(const fs::path& root, const std::vector<std::string>& comps, std::size_t n) {
  fs::path p = root;
  for (std::size_t i = 0; i < n; ++i) p /= comps[i];
  return p.string();
}

Fatal copy_failed(const fs::path& src, const fs::path& dst, int e) {
  return copy_failure(src.string(), dst.string(), errno_text(e));
}

// errno values that mean "a link, a file or nothing stands where a folder should be".
bool is_blocked(int e) { return e == ELOOP || e == ENOTDIR || e == ENOENT; }

// A link at `name` makes the open fail instead of leading out of the tree, and a plain file is
// refused too. Callers read errno afterwards to tell the cases apart.
int open_child_dir(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// write may take less than asked, so the rest is sent again from where it stopped. Answers n, or
// -1 with errno set.
ssize_t write_all(int fd, const char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

// Copies the whole content from `in` to `out`; answers the bytes or -errno, with `read_failed`
// set when reading `in` failed (the written side is then not at fault).
std::int64_t copy_content(int in, int out, bool& read_failed) {
  // Kept across both ways of copying, so the result is the whole length even when the fallback
  // takes over midway.
  std::int64_t total = 0;
  bool kernel_copy = true;
  while (kernel_copy) {
    // Null offsets make the kernel advance both descriptors' own positions. If 3 MiB went through
    // before an error, the buffered loop below reads and writes on from 3 MiB.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0) return total;
    int e = errno;
    if (e == EINTR) continue;
    // File systems and kernels without it: copy through a buffer from where it stopped.
    // EIO too: the buffered copy then tells a failing read from a failing write.
    if (e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF || e == EPERM ||
        e == EIO) {
      kernel_copy = false;
      break;
    }
    // Anything else, such as a full disk, is final; read_failed stays false, so stage_copy treats
    // it as a failure of the target.
    return -e;
  }
  std::vector<char> buf(kCopyChunk);
  while (true) {
    ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      read_failed = true;
      return -errno;
    }
    if (r == 0) return total;
    if (write_all(out, buf.data(), static_cast<std::size_t>(r)) < 0) return -errno;
    total += r;
  }
}

// Size and whole seconds only. A change within the same second needs the separate nanosecond
// comparison in stage_copy.
Pair stat_pair(const struct stat& st) {
  return pair_of(static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec);
}

// 16 lowercase hex digits, lowest digit first: 0x1f gives "f1" followed by 14 zeros. The counter
// is shared by the threads, so equal draws from two generators still end in different names.
std::string random_hex16() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t v = rng() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) out.push_back(kHex[(v >> (i * 4)) & 0xf]);
  return out;
}

// Uppercase digits are refused, since random_hex16 does not produce them.
bool is_hex16(std::string_view s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

constexpr std::string_view kMarkSuffix = ".owner";

}  // namespace

Fatal copy_failure(const std::string& source, const std::string& target,
                   const std::string& detail) {
  common::Error e = mirror_error(MirrorError::kCopyFailed,
                                 {{"source", source}, {"destination", target}, {"detail", detail}});
  return Fatal{std::move(e.text), std::move(e.kind)};
}

WriteGate::WriteGate(std::function<bool()> before_write)
    : hook_(std::move(before_write)), token_(random_hex16()) {}

WriteGate::~WriteGate() = default;

// Must be called before the write it announces. When the hook answers false, Stopped is thrown,
// the write does not happen and it is not counted.
void WriteGate::next() {
  if (hook_ && !hook_()) throw Stopped{};
  ++writes_;
}

// The first temporary under a root also creates the run's mark there, before the name is handed
// out, so the mark is tried before the first temporary exists. Later calls for the same root path
// find the entry in marks_ and only build a name: prefix, token, "-", 16 fresh digits.
std::string WriteGate::temp_name(const Root& root) {
  auto [it, fresh] = marks_.try_emplace(root.path.string());
  if (fresh) {
    // Without a mark (a folder that takes no new file) the copies fail on their own; the mark is
    // not one of the run's writes, which the options' hook counts.
    it->second = platform::OwnerMark::create_at(root.fd.get(), mark_name(token_));
  }
  return std::string(kTempPrefix) + token_ + "-" + random_hex16();
}

// Nothing for a name without the prefix. After the prefix a mark has 16 + 6 = 22 characters and a
// temporary 16 + 1 + 16 = 33; a name of another shape keeps TempName's default kind and no token.
// Must stay in step with temp_name and mark_name.
std::optional<TempName> parse_temp_name(std::string_view name) {
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return std::nullopt;
  std::string_view rest = name.substr(kTempPrefix.size());
  TempName out;
  if (rest.size() == 16 + kMarkSuffix.size() && is_hex16(rest.substr(0, 16)) &&
      rest.substr(16) == kMarkSuffix) {
    out.kind = TempName::Kind::kMark;
    out.token = std::string(rest.substr(0, 16));
  } else if (rest.size() == 33 && rest[16] == '-' && is_hex16(rest.substr(0, 16))) {
    out.kind = TempName::Kind::kTemporary;
    out.token = std::string(rest.substr(0, 16));
  }
  return out;
}

std::string mark_name(const std::string& token) {
  return std::string(kTempPrefix) + token + std::string(kMarkSuffix);
}

// The root itself may be reached through a link; refusing links starts with the components below
// it.
Root open_root(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Fatal{"无法打开文件夹 " + path.string() + ": " + errno_text(errno)};
  return Root{path, Fd(fd)};
}

// Opens the folder made of the first n components; n = 0 gives the root itself. Nothing is
// returned, with the errno in `err`, when the way is blocked or when `create` is off; with
// `create` on, other errors throw Fatal.
std::optional<Fd> open_dir(WriteGate& gate, const Root& root, const std::vector<std::string>& comps,
                           std::size_t n, bool create, int* err) {
  // A duplicate, so that replacing `cur` at each level leaves the root's own descriptor open for
  // later walks.
  Fd cur(::dup(root.fd.get()));
  if (!cur.ok()) throw Fatal{"无法打开文件夹 " + root.path.string() + ": " + errno_text(errno)};
  for (std::size_t i = 0; i < n; ++i) {
    int fd = open_child_dir(cur.get(), comps[i]);
    if (fd < 0 && errno == ENOENT && create) {
      gate.next();
      // EEXIST is fine: somebody else made the name in the meantime. The open below then decides
      // whether it really is a folder and not a link.
      if (::mkdirat(cur.get(), comps[i].c_str(), 0777) != 0 && errno != EEXIST) {
        throw Fatal{"创建目标子目录失败 " + join(root.path, comps, i + 1) + ": " +
                    errno_text(errno)};
      }
      fd = open_child_dir(cur.get(), comps[i]);
    }
    if (fd < 0) {
      const int e = errno;
      if (is_blocked(e) || !create) {
        if (err != nullptr) *err = e;
        return std::nullopt;
      }
      throw Fatal{"创建目标子目录失败 " + join(root.path, comps, i + 1) + ": " + errno_text(e)};
    }
    cur = Fd(fd);
  }
  return cur;
}

// The last component is the file name, so `comps` must not be empty. "a/b/c.txt" gets the key
// "a/b/", and a file directly in the root gets the empty key. The key does not name the root, so
// one cache must serve one root only. Failures are not kept and are tried again on the next call.
std::shared_ptr<Fd> DirCache::parent(WriteGate& gate, const Root& root,
                                     const std::vector<std::string>& comps, bool create, int* err) {
  std::string key;
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    key += comps[i];
    key += '/';
  }
  auto it = dirs_.find(key);
  if (it != dirs_.end()) return it->second;
  auto fd = open_dir(gate, root, comps, comps.size() - 1, create, err);
  if (!fd) return nullptr;
  auto shared = std::make_shared<Fd>(std::move(*fd));
  dirs_.emplace(std::move(key), shared);
  return shared;
}

// syncfs writes out a whole file system, so one call per device is enough. The cached folders are
// visited as well because another file system may be mounted below the root.
void DirCache::flush(const Root& root) {
  std::set<dev_t> done;
  auto sync_one = [&](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !done.insert(st.st_dev).second) return;
    (void)::syncfs(fd);
  };
  sync_one(root.fd.get());
  for (const auto& [key, fd] : dirs_) sync_one(fd->get());
}

// Answers a complete, closed temporary in the target's folder; the target name itself is still
// untouched. The caller must then place or discard it. Nothing is returned, with the reason in
// `miss`, when this one file cannot be taken; Fatal is thrown when writing fails.
std::optional<Staged> stage_copy(WriteGate& gate, const Root& from, const std::string& from_rel,
                                 const Pair& expect, const Root& to, const std::string& to_rel,
                                 DirCache& from_dirs, DirCache& to_dirs, bool sync_now,
                                 CopyMiss* miss) {
  auto missed = [&](std::string reason, std::string detail = {}, bool on_target = false) {
    if (miss != nullptr) *miss = CopyMiss{std::move(reason), std::move(detail), on_target};
    return std::optional<Staged>();
  };
  auto unreadable = [&](int e) { return missed(unreadable_reason(e), errno_text(e)); };
  auto src_comps = split_rel_path(from_rel);
  auto dst_comps = split_rel_path(to_rel);
  if (!src_comps || !dst_comps) return missed("not_utf8");
  const fs::path src_path = from.path / from_rel;
  const fs::path dst_path = to.path / to_rel;

  int dir_err = 0;
  // `create` is off, so looking for the source never adds folders to its tree.
  auto src_dir = from_dirs.parent(gate, from, *src_comps, false, &dir_err);
  if (!src_dir) {
    if (dir_err == ENOENT) return missed("changed");
    return is_blocked(dir_err) ? missed("blocked_path") : unreadable(dir_err);
  }
  // O_NONBLOCK keeps a named pipe at this place from hanging the open; the regular-file check
  // below then refuses it.
  Fd src(::openat(src_dir->get(), src_comps->back().c_str(),
                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!src.ok()) {
    const int e = errno;
    if (e == ENOENT) return missed("changed");
    if (e == ELOOP) return missed("link");
    return unreadable(e);
  }
  struct stat before {};
  // Asked of the open descriptor, not the path, so the file that is checked is the one that is
  // copied even if the name is reassigned meanwhile.
  if (::fstat(src.get(), &before) != 0) return unreadable(errno);
  if (!S_ISREG(before.st_mode) || stat_pair(before) != expect) return missed("changed");
  // A file a program still writes would be copied torn, however still it stands meanwhile.
  if (platform::open_for_writing(src.get()) == platform::Writers::kSome) {
    return missed("being_written");
  }

  // Target folders are made only after the source has passed its checks, so a source that is
  // refused above leaves no empty folders behind.
  int target_err = 0;
  auto dir = to_dirs.parent(gate, to, *dst_comps, true, &target_err);
  if (!dir) {
    // A file where a folder of the same name should be, or a link on the way.
    const char* why = target_err == ENOTDIR ? "type_clash"
                      : target_err == ELOOP ? "link"
                                            : "blocked_path";
    return missed(why, "", true);
  }
  // The temporary lies in the target's own folder, which keeps the later rename within one folder.
  Staged s{dir, gate.temp_name(to), dst_comps->back(), to_rel, src_path.string(), expect, 0};
  gate.next();
  Fd out(::openat(dir->get(), s.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  before.st_mode & 0777));
  if (!out.ok()) throw copy_failed(src_path, dst_path, errno);

  // Removes the temporary without asking the gate, so a stop cannot take the place of the copy
  // error.
  auto give_up = [&](int e) {
    out.close_checked();
    (void)::unlinkat(dir->get(), s.tmp.c_str(), 0);
    throw copy_failed(src_path, dst_path, e);
  };
  bool read_failed = false;
  std::int64_t n = copy_content(src.get(), out.get(), read_failed);
  // A source that fails to read is a miss of this file only, so the caller can go on with others;
  // a failed write ends in Fatal.
  if (n < 0 && read_failed) {
    out.close_checked();
    discard(gate, s);
    return unreadable(static_cast<int>(-n));
  }
  if (n < 0) give_up(static_cast<int>(-n));
  s.bytes = static_cast<std::uint64_t>(n);

  struct stat after {};
  if (::fstat(src.get(), &after) != 0) give_up(errno);
  // All three must hold. A file expected at 4096 bytes that grew to 5000 fails on size; one
  // rewritten with equal length within the same second is caught by the nanoseconds alone.
  const bool steady = stat_pair(after) == expect && s.bytes == expect.size &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
  if (!steady) {
    out.close_checked();
    discard(gate, s);
    return missed("changed");
  }
  // Opened for writing during the copy, even without a write yet.
  if (platform::open_for_writing(src.get()) == platform::Writers::kSome) {
    out.close_checked();
    discard(gate, s);
    return missed("being_written");
  }
  // The access time is left alone and the modification time is taken from the source. This has to
  // follow the last write, which would stamp the current time again.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = before.st_mtim;
  (void)::futimens(out.get(), times);
  // Without sync_now the data may still be in memory when the copy is placed; DirCache::flush can
  // write it out for many files at once.
  if (sync_now && ::fsync(out.get()) != 0) give_up(errno);
  // Some file systems report a failed write only on close, so the copy does not count as staged
  // before this succeeds.
  if (int e = out.close_checked(); e != 0) {
    (void)::unlinkat(dir->get(), s.tmp.c_str(), 0);
    throw copy_failed(src_path, dst_path, e);
  }
  return s;
}

// Tells why a name could not be used. A name that has vanished again or cannot be examined still
// answers "name_taken".
std::string taken_reason(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "name_taken";
  if (S_ISLNK(st.st_mode)) return "link";
  if (!S_ISREG(st.st_mode)) return "type_clash";
  return "name_taken";
}

// Answers 0 or an errno, EEXIST when the target name is taken. The first three errors mean that
// the flag is not supported; others are final.
int rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
  // A hard link also fails on an existing name, so nothing is replaced. Until the old name is
  // removed both names show the same complete file.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
    (void)::unlinkat(from_dir, from.c_str(), 0);
    return 0;
  }
  e = errno;
  if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS && e != EMLINK) return e;
  // A file system with neither: the name is checked right before the rename.
  if (!name_free(to_dir, to)) return EEXIST;
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0) return 0;
  return errno;
}

// Goes through the gate like other writes, so a stop here leaves the temporary on disk for
// remove_leftovers.
void discard(WriteGate& gate, const Staged& s) {
  gate.next();
  (void)::unlinkat(s.dir->get(), s.tmp.c_str(), 0);
}

// With keep_if_taken the temporary survives a taken name and the caller still has to place or
// discard it. In the other outcomes it is gone: renamed, or discarded before the answer or the
// throw.
Placed put_new(WriteGate& gate, const Staged& s, const Root& to, bool keep_if_taken) {
  gate.next();
  int e = rename_noreplace(s.dir->get(), s.tmp, s.dir->get(), s.name);
  if (e == 0) return Placed::kPlaced;
  if (e == EEXIST || e == ENOTEMPTY || e == EISDIR || e == ENOTDIR || e == ENOENT) {
    if (!keep_if_taken) discard(gate, s);
    return Placed::kTaken;
  }
  discard(gate, s);
  throw copy_failure(s.source, (to.path / s.rel).string(), errno_text(e));
}

bool being_written_at(int dir, const std::string& name) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  return fd.ok() && platform::open_for_writing(fd.get()) == platform::Writers::kSome;
}

// `expect` is the size and time of the target the caller decided to replace, not of the source. If
// the target is missing, differs or is being written, it stays as it is, the temporary is
// discarded and `why` says which; a missing target counts as "changed".
Placed put_replacing(WriteGate& gate, const Staged& s, const Pair& expect, const Root& to,
                     std::string* why) {
  gate.next();
  auto now = regular_pair_at(s.dir->get(), s.name);
  // The writer check runs only when the pair still matches, so "changed" wins when both would
  // apply.
  const bool writing = now && *now == expect && being_written_at(s.dir->get(), s.name);
  if (!now || *now != expect || writing) {
    // Replacing a file a program still writes would lose what it writes next.
    if (why != nullptr) *why = writing ? "being_written" : "changed";
    discard(gate, s);
    return Placed::kTaken;
  }
  if (::renameat(s.dir->get(), s.tmp.c_str(), s.dir->get(), s.name.c_str()) == 0) {
    return Placed::kPlaced;
  }
  int e = errno;
  discard(gate, s);
  throw copy_failure(s.source, (to.path / s.rel).string(), errno_text(e));
}

// Only ENOENT counts as free. A dangling link occupies its name, and an error such as a denied
// lookup is taken as occupied too.
bool name_free(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Nothing for a link, a folder or a missing name, so callers cannot mistake these for the file
// they expect.
std::optional<Pair> regular_pair_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return stat_pair(st);
}

namespace {

// In seconds. When the owner's state cannot be told, a leftover last modified 23 hours ago stays
// and one of 25 hours ago goes.
constexpr std::int64_t kUntoldOwnerAge = 24 * 60 * 60;

// The state of the run of `token`, for a leftover at `comps` below `root`: the first mark found in
// its folder or above.
platform::MarkState owner_state(WriteGate& gate, const Root& root,
                                const std::vector<std::string>& comps, const std::string& token) {
  const std::string mark = mark_name(token);
  // Starts at the leftover's own folder and ends at the root: for "a/b/x" it looks in "a/b", then
  // "a", then the root (k = 2, 1, 0).
  for (std::size_t k = comps.size(); k-- > 0;) {
    auto dir = open_dir(gate, root, comps, k, false);
    if (!dir) continue;
    const platform::MarkState st = platform::probe_mark_at(dir->get(), mark);
    if (st != platform::MarkState::kMissing) return st;
  }
  // The run may have had a higher folder as its root, and its mark lies there. For the root "/v/p"
  // this looks in "/v" and "/", where no relative part is left and the loop ends.
  for (fs::path p = root.path; p.has_relative_path();) {
    p = p.parent_path();
    const platform::MarkState st = platform::probe_mark(p / mark);
    if (st != platform::MarkState::kMissing) return st;
  }
  return platform::MarkState::kMissing;
}

}  // namespace

// Answers how many files were removed. Paths whose last name lacks the temporary prefix, and
// entries that are not regular files, are passed over, so a broad list does no harm to other
// files.
std::size_t remove_leftovers(WriteGate& gate, const Root& root,
                             const std::vector<std::string>& rels) {
  std::size_t removed = 0;
  // Each token is looked up once; its other leftovers reuse the answer.
  std::map<std::string, platform::MarkState> owners;  // by token
  std::vector<std::pair<std::vector<std::string>, std::string>> dead_marks;
  for (const std::string& rel : rels) {
    auto comps = split_rel_path(rel);
    if (!comps) continue;
    auto parsed = parse_temp_name(comps->back());
    if (!parsed) continue;
    auto dir = open_dir(gate, root, *comps, comps->size() - 1, false);
    if (!dir) continue;
    struct stat st {};
    if (::fstatat(dir->get(), comps->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    // A name without a token has no owner to ask and is removed regardless of its age.
    if (parsed->kind != TempName::Kind::kUntokened) {
      auto [it, fresh] = owners.try_emplace(parsed->token, platform::MarkState::kMissing);
      if (fresh) it->second = owner_state(gate, root, *comps, parsed->token);
      const platform::MarkState owner = it->second;
      if (owner == platform::MarkState::kAlive) continue;
      if (owner == platform::MarkState::kUnknown &&
          std::time(nullptr) - st.st_mtim.tv_sec < kUntoldOwnerAge) {
        continue;
      }
      if (parsed->kind == TempName::Kind::kMark) {
        dead_marks.emplace_back(*comps, parsed->token);
        continue;
      }
    }
    gate.next();
    // A failed removal is just not counted, and the loop goes on with the next one.
    if (::unlinkat(dir->get(), comps->back().c_str(), 0) == 0) ++removed;
  }
  // A mark goes last, once nothing of its run is left that would look like a live one's.
  for (const auto& [comps, token] : dead_marks) {
    auto dir = open_dir(gate, root, comps, comps.size() - 1, false);
    if (!dir) continue;
    gate.next();
    if (platform::remove_mark_if_gone_at(dir->get(), comps.back())) {
      ++removed;
    } else if (platform::probe_mark_at(dir->get(), comps.back()) == platform::MarkState::kUnknown) {
      // A file system without locks: the mark is only a name there.
      if (::unlinkat(dir->get(), comps.back().c_str(), 0) == 0) ++removed;
    }
  }
  return removed;
}

}  // namespace mirror::safe_fs
