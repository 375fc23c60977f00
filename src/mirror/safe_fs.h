// The descriptor-level writes of the mirror engine (see engine.h for the rules they keep).
// Internal to the mirror module; the tests reach them to pin single cases.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "mirror/fd.h"
#include "mirror/tree.h"
#include "platform/file_lock.h"

namespace mirror::safe_fs {

// Thrown inside the module only; the public functions turn them into their answers.
struct Stopped {};
struct Fatal {
  std::string text;
  common::ErrorKind kind = {};
  common::Error error() const { return common::Error{text, kind}; }
};
// A file that could not be copied from `source` to `target`; `detail` is the system's words.
Fatal copy_failure(const std::string& source, const std::string& target, const std::string& detail);

struct Root;

// Counts the writes of one run and stops it where the options' hook says. It also stands for the
// run before other runs, in this core or another: every temporary it names carries the run's
// token, and the root of each folder it writes into holds the run's owner mark, locked while the
// run lives, so that no other run takes its temporaries for an interrupted run's leftovers.
class WriteGate {
 public:
  explicit WriteGate(std::function<bool()> before_write);
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;
  // Removes the run's marks (a run that dies leaves them unlocked).
  ~WriteGate();
  // Throws Stopped when the hook refuses.
  void next();
  // Whether any write was begun in this run.
  bool wrote() const { return writes_ > 0; }
  // A fresh temporary name for a file below `root`, the run's mark made there first.
  std::string temp_name(const Root& root);

 private:
  std::function<bool()> hook_;
  std::uint64_t writes_ = 0;
  std::string token_;
  std::map<std::string, std::optional<platform::OwnerMark>> marks_;  // by root folder
};

// One of the two folders of a run, opened by its path.
struct Root {
  std::filesystem::path path;
  Fd fd;
};
// Throws Fatal when the folder cannot be opened.
Root open_root(const std::filesystem::path& path);

// The folder `comps[0..n)` below `root_fd`, opened without following a link; with `create`,
// missing folders are made (each a write). Answers the descriptor, or nothing when a link, a
// file or (without `create`) nothing stands in the way; without `create` also when a folder
// cannot be opened at all (then `err`, when given, holds the errno). Throws Fatal when a
// folder cannot be made or opened for writing: "创建目标子目录失败 {folder}: {error}".
std::optional<Fd> open_dir(WriteGate& gate, const Root& root, const std::vector<std::string>& comps,
                           std::size_t n, bool create, int* err = nullptr);

// Folders opened during one batch, kept until it is flushed.
class DirCache {
 public:
  // The parent folder of `comps`; nothing when the path is blocked (see open_dir).
  std::shared_ptr<Fd> parent(WriteGate& gate, const Root& root,
                             const std::vector<std::string>& comps, bool create,
                             int* err = nullptr);
  // syncfs once on every file system of the cached folders (and the root's).
  void flush(const Root& root);
  std::size_t size() const { return dirs_.size(); }
  void clear() { dirs_.clear(); }

 private:
  std::map<std::string, std::shared_ptr<Fd>> dirs_;
};

// A copy written under a temporary name beside its target, not yet renamed.
struct Staged {
  std::shared_ptr<Fd> dir;
  std::string tmp;     // temporary name in `dir`
  std::string name;    // the target's name in `dir`
  std::string rel;     // the target's relative path
  std::string source;  // the source file's path, for messages
  Pair pair;
  std::uint64_t bytes = 0;
};

// Why stage_copy gave nothing: a reason code of SkippedEntry and, for a read failure, the
// system's text; `on_target` when the obstacle lies in the folder written to.
struct CopyMiss {
  std::string reason;
  std::string detail;
  bool on_target = false;
};

// Copies `from_rel` of `from` to a temporary file beside `to_rel` in `to`, provided the
// source is a regular file with the pair `expect` before and after the copy that no program has
// open for writing at either time. Nothing when the path is passed over (changed, vanished, being
// written, a link on the way) or the source cannot be read
// (its folder or the file cannot be opened, a read fails); `miss` then says why. Throws Fatal
// for a failure of the written side: "复制文件失败 {source} -> {target}: {error}". With
// `sync_now` the file is flushed at once.
std::optional<Staged> stage_copy(WriteGate& gate, const Root& from, const std::string& from_rel,
                                 const Pair& expect, const Root& to, const std::string& to_rel,
                                 DirCache& from_dirs, DirCache& to_dirs, bool sync_now = false,
                                 CopyMiss* miss = nullptr);

// Why a name could not take a copy: "type_clash" when a folder (or, for a folder, a file)
// holds it, "link" for a symbolic link, else "name_taken".
std::string taken_reason(int dir, const std::string& name);

// Renames without ever replacing: renameat2(RENAME_NOREPLACE), else link + unlink, else (a file
// system with neither) a rename right after the name was found free. Answers 0 or an errno;
// EEXIST when the name is taken.
int rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Removes the temporary file of a copy that is not used (a write).
void discard(WriteGate& gate, const Staged& s);

enum class Placed { kPlaced, kTaken };
// Renames the copy to its name, which must still be free; a copy whose name is taken is
// removed unless `keep_if_taken`. Throws Fatal on an I/O failure.
Placed put_new(WriteGate& gate, const Staged& s, const Root& to, bool keep_if_taken = false);
// Renames the copy over its name only while that holds a regular file with the pair `expect`
// that no program has open for writing; `why` says why not ("changed", "being_written").
Placed put_replacing(WriteGate& gate, const Staged& s, const Pair& expect, const Root& to,
                     std::string* why = nullptr);
// Whether the regular file `name` in `dir` is open for writing by some program.
bool being_written_at(int dir, const std::string& name);

// lstat relative to a folder: true when nothing has the name.
bool name_free(int dir, const std::string& name);

// What a name with the temporary prefix is: a temporary of a run (with the run's token), a run's
// owner mark, or a temporary of an older version, which carries no token.
struct TempName {
  enum class Kind { kTemporary, kMark, kUntokened };
  Kind kind = Kind::kUntokened;
  std::string token;
};
std::optional<TempName> parse_temp_name(std::string_view name);
// The owner mark's name of a run's token.
std::string mark_name(const std::string& token);

// Removes the leftovers (relative paths from a walk) of runs that no longer live: their
// temporaries, then their marks. A run's mark lies in the root of the folder it wrote into, which
// may be this folder or one above it; temporaries of a live run stay, and so do those whose run
// cannot be told (a file system without locks) while they are younger than a day. Answers how
// many files were removed.
std::size_t remove_leftovers(WriteGate& gate, const Root& root,
                             const std::vector<std::string>& rels);

// (size, mtime) of a name in a folder without following a link, for regular files only.
std::optional<Pair> regular_pair_at(int dir, const std::string& name);

}  // namespace mirror::safe_fs
