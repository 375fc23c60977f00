/*
 * Keeps a JSON note of exported files and their digests in the folder they were written to. A
 * reply is reduced to paths, and each path goes through one read, change and replace of the
 * manifest under the folder's lock. Failures end the work quietly, because the export itself is
 * already done.
 */
#include "files/export_manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "common/json.h"
#include "common/json_parse.h"
#include "common/uuid.h"
#include "files/file_ops.h"

namespace files {
namespace {

namespace fs = std::filesystem;

// Holds the folder's lock (flock on the folder itself: no file of its own is added for it).
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      // A signal can interrupt the wait for another holder, so only EINTR tries again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

void record_export(const fs::path& file) {
  try {
    const fs::path folder = file.parent_path();
    const std::string name = file.filename().string();
    if (folder.empty() || name.empty() || name == std::string(kExportManifestName)) return;
    // Hashed before the lock is taken, so a large file does not keep other exports into the folder
    // waiting. A missing file has no digest and gets no entry.
    auto digest = sha256_file_hex(file);
    if (!digest) return;
    FolderLock lock(folder);
    if (!lock.held()) return;
    const fs::path manifest = folder / std::string(kExportManifestName);
    common::Json doc = common::Json::object();
    if (exists_no_follow(manifest)) {
      std::ifstream in(manifest, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      doc = common::try_parse_json(text);
      if (!doc.is_object()) return;  // not ours to rewrite
    }
    common::Json& exports = doc["exports"];
    if (!exports.is_object()) exports = common::Json::object();
    for (auto it = exports.begin(); it != exports.end();) {
      std::error_code ec;
      // The entry being written is kept here because it is set below. Erasing returns the next
      // iterator, so only the other branch advances.
      if (it.key() != name && !fs::exists(folder / it.key(), ec))
        it = exports.erase(it);
      else
        ++it;
    }
    exports[name] = common::Json{{"sha256", *digest}};
    // The temporary lies in the same folder, so the rename stays on one file system and readers
    // see either the old or the new manifest.
    const fs::path tmp =
        folder / (std::string(kExportManifestName) + "." +
                  common::uuid_hex(common::random_uuid_v4()).substr(0, 8) + ".tmp");
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      // A file name need not be valid UTF-8; replacing bad bytes keeps the dump from throwing on
      // it.
      out << doc.dump(1, ' ', false, common::Json::error_handler_t::replace);
      if (!out) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return;
      }
    }
    std::error_code ec;
    fs::rename(tmp, manifest, ec);
    if (ec) fs::remove(tmp, ec);
  } catch (const std::exception&) {
    // An export stands without its note; a scan may then offer it, as it would any file.
  }
}

void record_export_reply(const common::Json& reply, const std::string& requested_path) {
  bool named = false;
  if (reply.is_object()) {
    for (const char* key : {"output_path", "bib_path"}) {
      auto it = reply.find(key);
      if (it == reply.end() || !it->is_string() || it->get<std::string>().empty()) continue;
      record_export(it->get<std::string>());
      named = true;
    }
  }
  // The requested path counts only when the reply names no file, since the export may have written
  // elsewhere.
  if (!named && !requested_path.empty()) record_export(requested_path);
}

}  // namespace files
