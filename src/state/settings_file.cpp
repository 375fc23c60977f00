/*
 * Loads, locks, rewrites and tidies up after the settings file in the vault root. A read starts
 * from the default record and lays the parsed document over it value by value, so a missing or
 * wrongly typed value costs that one setting its stored value and not the load. A save goes the
 * other way: record to document, document to a temporary file, and a rename over the old file. The
 * stamps let a caller tell whether the file changed since it was read. The write does not take the
 * settings lock itself; the caller holds it across its read, change and write.
 */
#include "state/settings_file.h"
#include "common/json_parse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

#include "state/catalogue.h"
#include "state/field_rules.h"
#include "state/text_util.h"

namespace state {
namespace {

// What a save's temporary file adds to the settings file's name, before "<process id>-<n>".
constexpr const char* kTempInfix = ".tmp-";

using common::Json;

std::string system_message(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// A member of an object, or nothing when the container is not an object or lacks the key.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A value of the wrong type answers nothing, just like an absent key, so callers leave the field
// as it was. One bad entry therefore does not spoil the rest of the document.
std::optional<std::string> string_at(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> bool_at(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A non-negative integer that fits 32 bits; anything else keeps the default.
std::optional<std::uint32_t> u32_at(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    // The bound is tested on the 64-bit value before narrowing: 4294967296 is refused, where a
    // plain cast would have turned it into 0.
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  if (v->get<std::int64_t>() < 0) return std::nullopt;
  // The JSON parser stores numbers without a minus sign as unsigned, so a parsed signed integer
  // that is not below zero can only be "-0".
  return 0u;
}

// A word from a closed list, stored in its trimmed, lower-cased form.
void take_word(std::string& field, const std::optional<std::string>& raw,
               std::initializer_list<std::string_view> allowed) {
  if (!raw) return;
  if (auto w = accepted_word(*raw, allowed)) field = std::move(*w);
}

// The split decides what happens to the file: a missing one simply means defaults, while an
// unusable one still holds something of the user's and is moved aside by the load.
enum class ReadOutcome { kMissing, kUnusable, kOk };

SettingsStamp stamp_of(const struct stat& st) {
  SettingsStamp out;
  out.exists = true;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds are joined in one 64-bit count, so 12 s and 5 ns become 12000000005.
  // Two saves within the same second can thus still differ.
  out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return out;
}

// Appends the whole file to `out`. After kUnusable, `out` may hold the part read before the error,
// so callers use the text only on kOk.
ReadOutcome read_file(const std::filesystem::path& file, std::string& out, SettingsStamp& stamp) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOTDIR means that a part of the path is not a folder, so there can be no settings file there.
  // Other failures, such as a refused permission, mean that a file may exist and must not be
  // treated as absent.
  if (fd < 0)
    return (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::kMissing : ReadOutcome::kUnusable;
  // The stamp of the very file read, whatever takes its name meanwhile.
  if (struct stat st {}; ::fstat(fd, &st) == 0) stamp = stamp_of(st);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data arrived; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadOutcome::kUnusable;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::kOk;
}

// Moves an unusable settings file out of the way so that no save ever replaces it; false when it
// could not be moved.
bool keep_aside(const std::filesystem::path& file) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = file.string() + ".corrupt-" + stamp;
  // Files set aside within the same second share a time stamp, so later ones get a number: the
  // plain name first, then "-2", "-3" and so on up to "-100".
  for (int i = 1; i <= 100; ++i) {
    const std::string target = i == 1 ? base : base + "-" + std::to_string(i);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    // RENAME_NOREPLACE makes the kernel refuse a name that is taken, so an earlier file set aside
    // is not overwritten; the next number is tried.
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return true;  // gone already: nothing left to overwrite
    if (errno == EINVAL || errno == ENOSYS) {
      // Filesystems without RENAME_NOREPLACE: test, then rename.
      struct stat st;
      // lstat looks at the name itself, so even a symbolic link that leads nowhere counts as
      // taken.
      if (::lstat(target.c_str(), &st) == 0) continue;
      return ::rename(file.c_str(), target.c_str()) == 0;
    }
    return false;
  }
  return false;
}

// Lays a parsed document over a record that already holds the defaults. The order matters: the
// "vlm" fields come before the plans, because the fallback catalogue is built from them, and the
// deleted ids come before the built-in additions, which consult them.
void apply_document(VlmSettings& s, const Json& doc) {
  if (const Json* vlm = member(doc, "vlm")) {
    if (auto v = string_at(*vlm, "provider")) s.provider = *v;
    if (auto v = string_at(*vlm, "model")) s.model = *v;
    if (auto v = string_at(*vlm, "llm_model")) s.llm_model = *v;
    if (auto v = string_at(*vlm, "base_url")) s.base_url = *v;
    // "请替换" marks the placeholder of a hand-edited template, not a key.
    if (auto v = string_at(*vlm, "api_key"); v && v->find("请替换") == std::string::npos)
      s.api_key = *v;
  }

  if (const Json* opts = member(doc, "options")) {
    // True when the flag is absent, false or not a boolean. A dpi of 200 then becomes 300, while
    // 200 beside a true flag is kept as the user's choice; other values pass unchanged either way.
    const bool upgrade_due = bool_at(*opts, "dpi_upgraded_v031") != std::optional<bool>(true);
    if (auto v = u32_at(*opts, "dpi")) s.dpi = (*v == 200 && upgrade_due) ? 300 : *v;
    take_word(s.local_ocr, string_at(*opts, "local_ocr"),
              {"off", "auto", "rapidocr", "apple_vision"});
    if (auto v = string_at(*opts, "tile_grid")) s.tile_grid = *v;
    if (auto v = string_at(*opts, "thinking")) s.thinking = *v;
    if (const Json* v = member(*opts, "tile_overlap"); v && v->is_number())
      s.tile_overlap = v->get<double>();
    if (auto v = u32_at(*opts, "workers")) s.workers = *v;
    if (auto v = u32_at(*opts, "max_tokens")) s.max_tokens = *v;
  }
  // Set even when there is no "options" object. The document writer also stores true, so after the
  // next save a dpi of 200 is no longer raised.
  s.dpi_upgraded_v031 = true;

  take_word(s.ui_lang, string_at(doc, "ui_lang"), {"zh", "en", "ja"});
  take_word(s.chat_send_key, string_at(doc, "chat_send_key"), {"enter", "mod_enter"});
  take_word(s.compute_routing_mode, string_at(doc, "compute_routing_mode"), {"unified", "split"});
  if (auto v = string_at(doc, "llm_profile_id")) s.llm_profile_id = trim_ws(*v);

  if (auto v = bool_at(doc, "auto_route_by_security")) s.auto_route_by_security = *v;
  if (auto v = bool_at(doc, "cn_compliance_lock")) s.cn_compliance_lock = *v;
  if (auto v = bool_at(doc, "telemetry_enabled")) s.telemetry_enabled = *v;
  if (auto v = bool_at(doc, "advanced_mode")) s.advanced_mode = *v;
  if (auto v = bool_at(doc, "onboarding_completed")) s.onboarding_completed = *v;

  if (const Json* asr = member(doc, "asr")) {
    if (auto v = string_at(*asr, "provider")) s.asr_provider = *v;
    if (auto v = string_at(*asr, "base_url")) s.asr_base_url = *v;
    if (auto v = string_at(*asr, "model")) s.asr_model = *v;
    if (auto v = string_at(*asr, "api_key")) s.asr_api_key = *v;
  }

  if (const Json* card = member(doc, "lawyer_profile")) {
    // An accepted card replaces the default one as a whole. If an object lacks "lawyer_title", the
    // title becomes empty instead of keeping the default title. A refused card leaves the default
    // card in place.
    if (auto c = read_lawyer_profile(*card)) s.lawyer_profile = std::move(*c);
  }

  // Entries that are not texts are left out; an older file has no record.
  if (const Json* deleted = member(doc, "deleted_builtin_profiles");
      deleted && deleted->is_array()) {
    for (const Json& id : *deleted)
      if (id.is_string() && !builtin_deleted(s, id.get<std::string>()))
        s.deleted_builtin_profiles.push_back(id.get<std::string>());
  }

  std::optional<std::vector<ModelProfile>> plans;
  if (const Json* list = member(doc, "profiles")) {
    // The list is taken whole or not at all: one plan that cannot be read, or an empty list,
    // leaves `plans` unset and leads to the catalogue built below.
    if (auto r = read_model_profiles(*list); r && !r->empty()) plans = std::move(*r);
  }
  if (plans) {
    auto& ps = *plans;
    for (auto& p : ps) {
      if (p.mode != "saas") continue;
      // Managed plans that still point at a retired host are moved to the current gateway. The
      // host is searched for anywhere in the address, so a scheme or path around it does not
      // matter; plans of other modes keep their address.
      for (const char* retired : kRetiredPellmoorHosts)
        if (p.base_url.find(retired) != std::string::npos) {
          p.base_url = kManagedGatewayUrl;
          break;
        }
    }
    // A list from before a built-in plan existed gains it; one the user deleted stays deleted.
    for (const BuiltinAddition& add : builtin_additions()) {
      // `counts` is the test for a plan already in the list that stands for this addition, so
      // loading the same file again does not add it twice.
      if (builtin_deleted(s, add.id) || std::any_of(ps.begin(), ps.end(), add.counts)) continue;
      ps.push_back(add.plan());
    }
    s.profiles = std::move(ps);
    // The stored id is read only along with a stored list. In the other branch it could name a
    // plan that the new catalogue lacks, so the id returned with the catalogue is used.
    if (auto v = string_at(doc, "active_profile_id")) s.active_profile_id = *v;
  } else {
    auto [active, catalogue] = default_profiles_from({.provider = s.provider,
                                                      .vlm_model = s.model,
                                                      .llm_model = s.llm_model,
                                                      .base_url = s.base_url,
                                                      .api_key = s.api_key});
    s.active_profile_id = std::move(active);
    s.profiles = std::move(catalogue);
  }
  // Must stay last: both branches above have by now settled the plans and the active id that the
  // single-plan fields are brought in line with.
  sync_legacy_fields_from_active(s);
}

}  // namespace

// The defaults are filled in before the file is touched, so the record is complete whatever the
// state says. The file itself is left alone, which lets this be called at any time; load_settings
// adds the setting aside.
SettingsFileRead read_settings_file(const std::filesystem::path& vault_root) {
  SettingsFileRead out;
  out.settings = VlmSettings::defaults();
  std::string text;
  switch (read_file(vault_root / kSettingsFileName, text, out.stamp)) {
    case ReadOutcome::kMissing:
      out.stamp = SettingsStamp{};
      return out;
    case ReadOutcome::kUnusable:
      out.state = SettingsFileRead::State::kUnusable;
      return out;
    case ReadOutcome::kOk:
      break;
  }
  Json doc;
  // Text that is not UTF-8 skips the parser and leaves `doc` null, which then fails the object
  // test below. An empty file ends there too, since it is not valid JSON.
  if (is_valid_utf8(text)) doc = common::try_parse_json(text);
  if (!doc.is_object()) {  // also what a failed parse leaves (a "discarded" value)
    out.state = SettingsFileRead::State::kUnusable;
    return out;
  }
  try {
    apply_document(out.settings, doc);
  } catch (...) {
    // Every read above is type-checked; this only guards the start-up path.
    out.settings = VlmSettings::defaults();
  }
  out.state = SettingsFileRead::State::kUsable;
  return out;
}

VlmSettings load_settings(const std::filesystem::path& vault_root) {
  SettingsFileRead read = read_settings_file(vault_root);
  if (read.state == SettingsFileRead::State::kUnusable) keep_aside(vault_root / kSettingsFileName);
  // `settings` is a member of a local and not the local itself, so without the explicit move the
  // return would copy the whole record.
  return std::move(read.settings);
}

// Any failure of stat gives the stamp of a missing file. Like the open in read_file, stat follows
// symbolic links, so this stamp can be compared with the one taken during a read.
SettingsStamp settings_file_stamp(const std::filesystem::path& vault_root) {
  struct stat st {};
  if (::stat((vault_root / kSettingsFileName).c_str(), &st) != 0) return {};
  return stamp_of(st);
}

bool set_unusable_settings_aside(const std::filesystem::path& vault_root) {
  return keep_aside(vault_root / kSettingsFileName);
}

// The lock lives in a file of its own because each save renames a new file over the settings file:
// a lock on the settings file would stay with the replaced one, and the next process would lock a
// different file.
std::optional<platform::FileLock> lock_settings_file(const std::filesystem::path& vault_root,
                                                     bool wait) {
  return platform::lock_file(vault_root / (std::string(kSettingsFileName) + ".lock"),
                             {.wait = wait, .make_folder = false});
}

// The key names must match those apply_document looks up, or a setting falls back to its default
// at the next load. "security_level" is the exception: it is written but not read back there.
Json settings_file_document(const VlmSettings& s) {
  Json plans = Json::array();
  for (const auto& p : s.profiles) plans.push_back(model_profile_to_json(p));
  Json doc = Json{
      {"active_profile_id", s.active_profile_id},
      {"advanced_mode", s.advanced_mode},
      {"asr",
       {{"api_key", s.asr_api_key},
        {"base_url", s.asr_base_url},
        {"model", s.asr_model},
        {"provider", s.asr_provider}}},
      {"auto_route_by_security", s.auto_route_by_security},
      {"chat_send_key", s.chat_send_key},
      {"cn_compliance_lock", s.cn_compliance_lock},
      {"compute_routing_mode", s.compute_routing_mode},
      {"lawyer_profile", lawyer_profile_to_json(s.lawyer_profile)},
      {"llm_profile_id", s.llm_profile_id},
      {"onboarding_completed", s.onboarding_completed},
      {"options",
       {{"dpi", s.dpi},
        {"dpi_upgraded_v031", true},
        {"local_ocr", s.local_ocr},
        {"max_tokens", s.max_tokens},
        {"thinking", s.thinking},
        {"tile_grid", s.tile_grid},
        {"tile_overlap", s.tile_overlap},
        {"workers", s.workers}}},
      {"profiles", std::move(plans)},
      {"security_level", "byok"},
      {"telemetry_enabled", s.telemetry_enabled},
      {"ui_lang", s.ui_lang},
      {"vlm",
       {{"api_key", s.api_key},
        {"base_url", s.base_url},
        {"llm_model", s.llm_model},
        {"model", s.model},
        {"provider", s.provider}}},
  };
  // Only a file in which the user deleted a built-in plan holds the record.
  if (!s.deleted_builtin_profiles.empty())
    doc["deleted_builtin_profiles"] = s.deleted_builtin_profiles;
  return doc;
}

// The old file stays complete until the rename, so a failure before that point leaves the previous
// settings in force. Each error path from the first write on also removes the temporary file.
common::Status write_settings_file(const std::filesystem::path& vault_root,
                                   const VlmSettings& settings) {
  static std::atomic<unsigned> counter{0};
  const auto fail = [](int err) {
    return settings_error(SettingsError::kSaveFailed, {{"detail", system_message(err)}});
  };

  std::string text;
  try {
    text = settings_file_document(settings).dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return settings_error(SettingsError::kSaveFailed, {{"detail", e.what()}});
  }
  text += '\n';

  const auto target = vault_root / kSettingsFileName;
  // The process id keeps processes apart and the counter keeps saves within one process apart, as
  // in "tmp-4711-0" and then "tmp-4711-1". remove_stale_settings_temps parses this form, so the
  // two must change together. Being in the same folder, the file can be renamed into place without
  // crossing filesystems.
  const std::string tmp = target.string() + kTempInfix + std::to_string(::getpid()) + "-" +
                          std::to_string(counter.fetch_add(1));
  // Owner-only from the first byte: the keys are never readable by others, not even briefly.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno);
  ::fchmod(fd, 0600);  // the creation mask may only have narrowed it; make it exact
  const auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(err);
  };
  // write may take fewer bytes than offered; the loop goes on from `done` until the whole text is
  // out.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename. Otherwise a power loss could leave the
  // settings name on a file whose content was never stored.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    // Kept before unlink, which may overwrite errno. The descriptor is not closed a second time,
    // as its number may already belong to another file.
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // The new settings are already in place here, so failing to open or sync the folder does not
  // turn the save into an error.
  if (int dfd = ::open(vault_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);  // make the rename itself durable
    ::close(dfd);
  }
  return common::ok_status();
}

std::size_t remove_stale_settings_temps(const std::filesystem::path& vault_root) {
  namespace fs = std::filesystem;
  // A save of another core holds the lock for as long as its temporary exists.
  bool busy = false;
  auto lock = platform::lock_file(vault_root / (std::string(kSettingsFileName) + ".lock"),
                                  {.wait = false, .make_folder = false}, &busy);
  // Only a lock held elsewhere stops the cleaning. If the lock could not be taken for another
  // reason, `busy` stays false and the age and process tests below decide alone.
  if (busy) return 0;
  const std::string prefix = std::string(kSettingsFileName) + kTempInfix;
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(vault_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    const std::string pid_text = rest.substr(0, dash);
    // Names that write_settings_file could not have produced are left alone. The limit of nine
    // digits keeps the number within a 32-bit pid_t and keeps stol from throwing.
    if (dash == std::string::npos || pid_text.empty() ||
        pid_text.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    struct stat st {};
    // lstat does not follow links, so a symbolic link or folder with a matching name is skipped.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Signal 0 sends nothing and only tests whether the process exists; EPERM means that it exists
    // but belongs to another user.
    const bool writer_may_run = pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
    const bool young = std::time(nullptr) - st.st_mtime < 60;
    // A process id can be reused, so a running process alone does not protect a file for good.
    // With the process running, a file 20 seconds old stays and one 90 seconds old goes; with the
    // process gone, it goes at any age.
    if (writer_may_run && young) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace state
