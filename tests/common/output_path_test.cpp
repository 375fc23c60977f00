// The checks every path a request names for writing goes through.
#include "common/output_path.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/error_kinds_table.h"
#include "../support/expect_kind.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// These cases are decided from the text of the path alone; none of the accepted paths has to exist
// on disk.
TEST(OutputPath, RefusesNulBlankRelativeAndOverlongPaths) {
  struct Case {
    std::string path;
    std::optional<std::string> want;  // the checked path; none: refused with `kind` and `fields`
    std::string kind;
    common::ErrorFields fields;
  };
  // The `s` suffix keeps a NUL inside the string, where a plain literal would end at it. The order
  // of the checks shows where two rules apply: a leading NUL answers `output.nul` though the path
  // does not start with a slash, and "../x" answers `output.relative` before its parent step is
  // looked at. Only a whole ".." component is a parent reference, so "..a" and "b.." pass.
  const std::vector<Case> cases = {
      {"/dir/m.json", "/dir/m.json", "", {}},
      {"/dir/m.json\0.txt"s, std::nullopt, "output.nul", {}},
      {"\0/dir"s, std::nullopt, "output.nul", {}},
      {"", std::nullopt, "output.missing", {}},
      {"   ", std::nullopt, "output.missing", {}},
      {"m.json", std::nullopt, "output.relative", {{"path", "m.json"}}},
      {"./out/m.json", std::nullopt, "output.relative", {{"path", "./out/m.json"}}},
      {"~/m.json", std::nullopt, "output.relative", {{"path", "~/m.json"}}},
      {"/" + std::string(10 << 20, 'a'), std::nullopt, "output.too_long", {}},
      {"/dir/\xff.txt", std::nullopt, "output.not_utf8", {}},
      {"../x", std::nullopt, "output.relative", {{"path", "../x"}}},
      {"/dir/../x", std::nullopt, "output.parent_reference", {{"path", "/dir/../x"}}},
      {"/dir/..", std::nullopt, "output.parent_reference", {{"path", "/dir/.."}}},
      {"/dir/..a/b../x", "/dir/..a/b../x", "", {}},
  };
  for (const Case& c : cases) {
    auto got = common::checked_output_path(c.path);
    // One case is more than ten million characters long; the first 30 are enough to tell the cases
    // apart in a failure message.
    const std::string shown = c.path.substr(0, 30);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << shown << ": " << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok()) << shown;
      EXPECT_KIND(got, c.kind, c.fields) << shown;
    }
  }
}

// A blank at either end is part of the name: the file written is the file named, never another
// one found by cutting the name short.
TEST(OutputPath, PathsAreTakenAsGivenNeverTrimmed) {
  // The trailing blank must come back in the answer, not merely be tolerated.
  EXPECT_EQ(*common::checked_output_path("/dir/报告 一.docx "), "/dir/报告 一.docx ");
  EXPECT_EQ(*common::checked_output_path("/dir/报告\t"), "/dir/报告\t");
  // A leading blank is kept too, so the path no longer begins with a slash and is refused as
  // relative.
  EXPECT_EQ(common::checked_output_path("  /dir/报告 一.docx").error_kind(), "output.relative");
  EXPECT_EQ(common::checked_output_path("\n/dir/x.md").error_kind(), "output.relative");
}

// The result has two layers: the outer one says whether the request was acceptable, the inner one
// whether a path was named at all. Absent and blank are both a success holding nothing, which
// leaves the default to the caller.
TEST(OutputPath, OptionalPathsLeaveBlankToTheDefaultButNeverPassANul) {
  EXPECT_FALSE(common::checked_optional_output_path(std::nullopt)->has_value());
  EXPECT_FALSE(common::checked_optional_output_path("  "s)->has_value());
  // The first star takes the value out of the result, the second the path out of the optional.
  EXPECT_EQ(**common::checked_optional_output_path("/a/b.bib "s), "/a/b.bib ");
  EXPECT_FALSE(common::checked_optional_output_path(" /a/b.bib"s).ok());
  // Apart from its NUL this text is blank, so the NUL has to be looked for before blank is taken
  // to mean the default.
  EXPECT_FALSE(common::checked_optional_output_path(" \0 "s).ok());
  EXPECT_FALSE(common::checked_optional_output_path("rel.bib"s).ok());
  EXPECT_FALSE(common::checked_optional_output_file(std::nullopt)->has_value());
  EXPECT_FALSE(common::checked_optional_output_file("\t"s)->has_value());
  // The `_file` form also looks at the disk: this path is well formed and is refused only because
  // its folder does not exist.
  EXPECT_EQ(common::checked_optional_output_file("/no/such/folder/b.bib"s).error_kind(),
            "output.no_folder");
}

TEST(OutputPath, AnExistingFolderMustBeThere) {
  const auto tmp = fs::temp_directory_path();
  EXPECT_EQ(*common::checked_existing_folder(tmp.string()), tmp.string());
  EXPECT_KIND(common::checked_existing_folder("/no/such/folder"), "output.no_such_folder",
              {{"path", "/no/such/folder"}});
  // A file standing at the path gets the same kind as nothing at all, so a caller cannot tell the
  // two apart by kind.
  EXPECT_KIND(common::checked_existing_folder("/etc/passwd"), "output.no_such_folder",
              {{"path", "/etc/passwd"}});
  // The text is relative and also holds a NUL; the test asks only that it is refused, not for
  // which reason.
  EXPECT_FALSE(common::checked_existing_folder("a\0b"s).ok());
}

// Everything an export could find at its path, made in the test's own folder: only a regular
// file of the user's that its owner may write, or a new name in an existing folder, is written.
struct Targets {
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("vt_output_targets_" + std::to_string(::getpid()));
  // The two flags record what the system allowed; the test below skips the checks that depend on a
  // step that was refused.
  bool made_device = false;
  bool made_foreign = false;
  Targets() {
    // Process ids are reused, so a run that ended early may have left a folder of the same name
    // behind.
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "mine.docx") << "mine";
    std::ofstream(dir / "read_only.docx") << "keep";
    ::chmod((dir / "read_only.docx").c_str(), 0444);
    ::mkfifo((dir / "pipe").c_str(), 0600);
    // A character device like /dev/null: only where the system lets this user make one.
    made_device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // Without the right to make a device, a link to the real one stands in: once followed, it
    // leads to a character device as well.
    if (!made_device) fs::create_symlink("/dev/null", dir / "null");
    // A file of another user, standing for a system file: only root can give one away.
    std::ofstream(dir / "foreign.conf") << "root:x:0:0";
    // Without that right the file stays the test user's own, and `made_foreign` keeps its case out
    // of the table.
    made_foreign = ::chown((dir / "foreign.conf").c_str(), 65534, 65534) == 0;
    fs::create_symlink(dir / "pipe", dir / "to_pipe");
    fs::create_symlink(dir / "null", dir / "to_null");
    fs::create_symlink(dir / "folder", dir / "to_folder");
    fs::create_symlink(dir / "mine.docx", dir / "to_mine");
    // Nothing ever creates "nowhere", so this link leads to no file.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // Binding is what creates the socket's entry in the folder. Closing the descriptor does not
    // remove it, so "sock" is still there for the checks.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (dir / "sock").string();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    (void)::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(s);
  }
  // `remove_all` removes links themselves and does not follow them, so /dev/null survives even
  // when "null" is a link to it.
  ~Targets() { fs::remove_all(dir); }
  // A trailing slash in `name` is kept, which the "folder/" case relies on.
  std::string at(const std::string& name) const { return (dir / name).string(); }
};

TEST(OutputPath, an_export_writes_only_a_regular_file_or_a_new_one) {
  Targets t;
  struct Case {
    std::string name;
    std::string kind;  // empty: accepted
    std::string field;
    std::string value;
  };
  // A link is judged by what it leads to, so "to_pipe" answers "fifo" just as "pipe" does, and
  // only a link leading nowhere has a target of its own. "read_only.docx" must be refused even
  // when the tests run as root, whom the system would let write it, so the answer has to come from
  // the file's mode and not from trying the access. A parent that is a file counts as a missing
  // folder.
  std::vector<Case> cases = {
      {"mine.docx", "", "", ""},
      {"new.docx", "", "", ""},
      {"new name with blank ", "", "", ""},
      {"to_mine", "", "", ""},
      {"folder", "output.not_a_file", "target", "directory"},
      {"to_folder", "output.not_a_file", "target", "directory"},
      {"folder/", "output.not_a_file", "target", "directory"},
      {"pipe", "output.not_a_file", "target", "fifo"},
      {"to_pipe", "output.not_a_file", "target", "fifo"},
      {"null", "output.not_a_file", "target", "device"},
      {"to_null", "output.not_a_file", "target", "device"},
      {"sock", "output.not_a_file", "target", "socket"},
      {"dangling", "output.not_a_file", "target", "broken_link"},
      {"read_only.docx", "output.protected_file", "reason", "read_only"},
      {"missing/new.docx", "output.no_folder", "folder", t.at("missing")},
      {"mine.docx/inside", "output.no_folder", "folder", t.at("mine.docx")},
  };
  // The file's mode does not stand in the way here; its owner alone makes it protected.
  if (t.made_foreign)
    cases.push_back({"foreign.conf", "output.protected_file", "reason", "other_owner"});
  for (const Case& c : cases) {
    auto got = common::checked_output_file(t.at(c.name));
    if (c.kind.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      // A link to a file of the user's answers the file it leads to: that file is written and
      // the link stays.
      const std::string want = c.name == std::string("to_mine")
                                   ? std::filesystem::canonical(t.at(c.name)).string()
                                   : t.at(c.name);
      EXPECT_EQ(*got, want) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error_kind(), c.kind) << c.name << ": " << got.error();
    // Each refusal is checked for the one field that tells its case from others of the same kind,
    // such as "fifo" against "socket".
    EXPECT_EQ(common::error_field(got.failure().kind.fields, c.field), c.value) << c.name;
  }
  // Nothing was touched by looking.
  EXPECT_TRUE(fs::is_fifo(t.dir / "pipe"));
  // `symlink_status` does not follow links, so this holds only for a device made in the folder,
  // not for the link that replaces it.
  if (t.made_device) {
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(t.dir / "null")));
  }
  // The table above checked one field per case; here the path is checked along with the target.
  EXPECT_KIND(common::checked_output_file(t.at("pipe")), "output.not_a_file",
              {{"path", t.at("pipe")}, {"target", "fifo"}});
}

TEST(OutputPath, system_files_and_folders_are_never_an_export_target) {
  // The root folder itself counts as a system folder, and so does a folder beneath a listed one,
  // such as /etc/cron.d.
  for (const char* p : {"/", "/etc", "/etc/cron.d", "/usr/share/doc", "/boot", "/dev", "/var/lib",
                        "/run", "/opt/app", "/proc/self"})
    EXPECT_TRUE(common::in_system_folder(p)) << p;
  // Some of these lie inside refused folders: /run is a system folder while /run/media and
  // /run/user are not, and /var/tmp and /var/home pass although /var/lib does not. A rule on the
  // first component alone would get them wrong.
  for (const char* p :
       {"/tmp", "/home/ada/论文", "/root/exports", "/mnt/usb", "/media/ada/USB",
        "/run/media/ada/USB", "/run/user/1000/gvfs/share", "/var/tmp/x", "/var/home/ada"})
    EXPECT_FALSE(common::in_system_folder(p)) << p;
  // Looked at only, never written: the check reads nothing but what stands there.
  auto passwd = common::checked_output_file("/etc/passwd");
  ASSERT_FALSE(passwd.ok());
  EXPECT_EQ(passwd.error_kind(), "output.protected_file");
  // For an ordinary user this file also belongs to someone else, yet the folder is the reason
  // given, so it takes precedence over the owner.
  EXPECT_EQ(common::error_field(passwd.failure().kind.fields, "reason"), "system_folder");
  // A new name in a system folder has a kind of its own; `output.protected_file` is for a file
  // that already exists.
  EXPECT_EQ(common::checked_output_file("/etc/vt-never-made.conf").error_kind(),
            "output.system_folder");
  EXPECT_EQ(common::checked_output_file("/vt-never-made.bib").error_kind(), "output.system_folder");
}

// Two different rules are tested: `checked_new_output_folder` wants a free name in an existing
// folder, while `checked_output_folder` takes a folder that exists or one still to be made.
TEST(OutputPath, FoldersAnExportMakesOrFills) {
  Targets t;
  EXPECT_EQ(*common::checked_new_output_folder(t.at("bundle")), t.at("bundle"));
  EXPECT_EQ(common::checked_new_output_folder(t.at("folder")).error_kind(), "output.folder_exists");
  // Whatever stands at the name blocks it, even a pipe, and the kind is still
  // `output.folder_exists`.
  EXPECT_EQ(common::checked_new_output_folder(t.at("pipe")).error_kind(), "output.folder_exists");
  EXPECT_EQ(common::checked_new_output_folder(t.at("missing/bundle")).error_kind(),
            "output.no_folder");
  EXPECT_EQ(common::checked_new_output_folder("/usr/vt-never-made").error_kind(),
            "output.system_folder");

  EXPECT_EQ(*common::checked_output_folder(t.at("folder")), t.at("folder"));
  // The link's own path comes back here, whereas `checked_output_file` answers the file a link
  // leads to.
  EXPECT_EQ(*common::checked_output_folder(t.at("to_folder")), t.at("to_folder"));
  // Neither "new" nor "deeper" exists, so more than one missing level is accepted.
  EXPECT_EQ(*common::checked_output_folder(t.at("new/deeper")), t.at("new/deeper"));
  auto file = common::checked_output_folder(t.at("mine.docx"));
  EXPECT_EQ(file.error_kind(), "output.not_a_folder");
  EXPECT_EQ(common::error_field(file.failure().kind.fields, "target"), "file");
  EXPECT_EQ(common::error_field(common::checked_output_folder(t.at("pipe")).failure().kind.fields,
                                "target"),
            "fifo");
  // A broken link answers `output.not_a_file` here too, not the `output.not_a_folder` that a file
  // gets.
  EXPECT_EQ(common::checked_output_folder(t.at("dangling")).error_kind(), "output.not_a_file");
  EXPECT_EQ(common::checked_output_folder("/usr/share").error_kind(), "output.system_folder");
  EXPECT_EQ(common::checked_output_folder("/etc/vt-new").error_kind(), "output.system_folder");
  EXPECT_EQ(common::checked_output_folder("/vt-never-made").error_kind(), "output.system_folder");
  // With a trailing slash, `parent_path` of this path is "/vt-never-made" and not "/", so the
  // slash must not hide that the folder would be made directly under the root.
  EXPECT_EQ(common::checked_output_folder("/vt-never-made/").error_kind(), "output.system_folder");
}

// The interface words each refusal by its kind, from the shared table's sample fields.
TEST(OutputPath, EveryKindIsInTheSharedTableWithItsText) {
  auto left = error_kinds_table();
  using K = common::OutputPathError;
  check_error_kinds(
      [](K k, const common::ErrorFields& f) { return common::output_path_error(k, f); }, left);
}

// A caller may put the name of its step before the text. The kind and its fields must come through
// unchanged, since code that decides on the failure reads those and not the words.
TEST(OutputPath, AStepNameKeepsTheKind) {
  auto refused = common::checked_output_file("/no/such/folder/x.bib");
  const common::Error e = common::with_words("导出课题 BibTeX 失败: ", refused.failure());
  EXPECT_EQ(e.text, "导出课题 BibTeX 失败: 保存位置所在的文件夹不存在：/no/such/folder");
  EXPECT_EQ(e.kind.name, "output.no_folder");
  EXPECT_EQ(common::error_field(e.kind.fields, "folder"), "/no/such/folder");
}

}  // namespace
