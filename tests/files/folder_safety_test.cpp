// The folder safety rules, on real temporary folders with HOME pointing at a temporary home.
#include "files/folder_safety.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../db/folder_test_env.h"
#include "platform/mounts.h"

namespace {

namespace fs = std::filesystem;
using db_test::ScopedEnv;
using db_test::TempDir;
using db_test::write_file;

// Member order matters: home and vault are built from dir, and HOME is set from home, so dir must
// stay first. Destruction runs the other way, which ends the environment overrides before the
// temporary folder goes. USERPROFILE is cleared so that a value from the machine running the tests
// cannot stand in as a home.
struct SafetyEnv {
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path vault = dir.path() / "vault";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv profile_env{"USERPROFILE", std::nullopt};
  SafetyEnv() {
    fs::create_directories(home);
    fs::create_directories(vault);
  }
};

struct FolderCase {
  std::string folder;
  bool refused;
};

// Each row is judged with the same vault, and the folder is printed on a mismatch because the
// failing line is the same for all rows.
void expect_table(const std::vector<FolderCase>& cases, const fs::path& vault) {
  for (const FolderCase& c : cases) {
    EXPECT_EQ(files::is_overly_broad_dir(c.folder, vault), c.refused) << c.folder;
  }
}

// A volume's own root is refused, but a project deeper on it is admitted. Names are compared as
// whole components, so /Users2 passes, and repeated or trailing slashes change nothing. The
// recycle bin is found in either spelling, whereas "wechat files" in lower case is not taken for
// the chat program's folder.
TEST(IsOverlyBroadDir, SystemFoldersVolumesAndNamesOfTheMacLayout) {
  SafetyEnv env;
  expect_table(
      {
          {"/", true},
          {"/Users", true},
          {"/Users/", true},
          {"//Users//", true},
          {"/Users2", false},
          {"/Volumes", true},
          {"/private/tmp", true},
          {"/private/var", true},
          {"/Volumes/Backup", true},
          {"/Volumes/Backup/", true},
          {"/Volumes/Backup/Projects/Thesis", false},
          {"/data/WeChat Files/x", true},
          {"/data/a/b/.Trash", true},
          {"/data/$RECYCLE.BIN/x", true},
          {"/data/$Recycle.Bin", true},
          {"/data/wechat files/x", false},
          {"/data/Tencent Files", true},
          {"/data/com.tencent.WeWorkMac/x", true},
          {"/data/projects/thesis", false},
      },
      env.vault);
}

// The depth of a volume's root depends on the layout: /media/alice/USB has a user level, /mnt/usb
// has none. The first folder below that root is admitted, so /media/alice/USB/Thesis and
// /mnt/usb/projects pass. A trash folder needs a numeric suffix: .Trash-1000 is refused and
// .Trash-x is not.
TEST(IsOverlyBroadDir, LinuxSystemFoldersAndRemovableVolumes) {
  SafetyEnv env;
  expect_table(
      {
          {"/home", true},
          {"/home/", true},
          {"/media", true},
          {"/mnt", true},
          {"/run/media", true},
          {"/srv", true},
          {"/tmp", true},
          {"/var", true},
          {"/media/alice", true},
          {"/media/alice/USB", true},
          {"/media/alice/USB/Thesis", false},
          {"/run/media/alice", true},
          {"/run/media/alice/USB", true},
          {"/run/media/alice/USB/Thesis", false},
          {"/mnt/usb", true},
          {"/mnt/usb/projects", false},
          {"/srv/projects/thesis", false},
          {"/data/.Trash-1000/x", true},
          {"/data/.Trash-x", false},
      },
      env.vault);
}

// Unlike /srv or /tmp, these trees are refused at whatever depth is asked. The match is on whole
// components from the root down, which is why /usr2, /optical and an "etc" below /srv are
// admitted.
TEST(IsOverlyBroadDir, SystemTreesAreRefusedWithEverythingInThem) {
  SafetyEnv env;
  expect_table(
      {
          {"/usr", true},
          {"/usr/", true},
          {"/usr/share/doc", true},
          {"/etc", true},
          {"/etc/ssh", true},
          {"/opt", true},
          {"/opt/thesis", true},
          {"/boot", true},
          {"/root", true},
          {"/root/Thesis", true},
          {"/proc/1", true},
          {"/sys", true},
          {"/dev", true},
          {"/lib64", true},
          {"/usr2/thesis", false},
          {"/optical/thesis", false},
          {"/srv/etc/thesis", false},
      },
      env.vault);
}

// HOME has to be /root here, so the shared environment is not used. The home rules then replace
// the tree rule for /root: the home and its Documents are refused, a project below is admitted.
// /etc keeps the tree rule.
TEST(IsOverlyBroadDir, AHomeInsideASystemTreeFollowsTheHomeRules) {
  TempDir dir;
  ScopedEnv home_env{"HOME", "/root"};
  ScopedEnv profile_env{"USERPROFILE", std::nullopt};
  expect_table({{"/root", true},
                {"/root/Documents", true},
                {"/root/Projects/Thesis", false},
                {"/etc/Projects", true}},
               dir.path() / "vault");
}

// The mount point is the second field, split on blanks or tabs. The comment line, the swap entry
// whose field is "none" and the line with a single field give nothing. The escape \040 stands for
// a space, giving "/media/My Disk", and the trailing slash of /data/nas/ is dropped.
TEST(FstabMountPoints, ReadsTheSecondFieldOfEachEntry) {
  const std::string text =
      "# /etc/fstab\n"
      "UUID=1 / ext4 defaults 0 1\n"
      "  UUID=2\t/mnt/backup  ext4 noauto,user 0 0 # the backup disk\n"
      "UUID=3 none swap sw 0 0\n"
      "/dev/sdb1 /media/My\\040Disk vfat noauto 0 0\n"
      "server:/x /data/nas/ nfs noauto 0 0\n"
      "broken-line\n";
  EXPECT_EQ(platform::fstab_mount_points(text),
            (std::vector<std::string>{"/", "/mnt/backup", "/media/My Disk", "/data/nas"}));
}

// User folders such as Documents are refused as such, but a folder inside is a fair choice.
// Program places like .cache and Library/Caches are refused with their content. Two neighbours
// stay open: .local is admitted though .local/share is not, and so is a folder in Library/Mobile
// Documents.
TEST(IsOverlyBroadDir, HomeFolderItsUserFoldersAndProgramPlaces) {
  SafetyEnv env;
  const std::string h = env.home.string();
  expect_table(
      {
          {h, true},
          {h + "/", true},
          {h + "/Desktop", true},
          {h + "/Downloads", true},
          {h + "/Documents", true},
          {h + "/Pictures", true},
          {h + "/Videos", true},
          {h + "/Movies", true},
          {h + "/Music", true},
          {h + "/Public", true},
          {h + "/Library", true},
          {h + "/Templates", true},
          {h + "/Documents/Thesis", false},
          {h + "/Desktop/Thesis", false},
          {h + "/Library/Mobile Documents/x", false},
          {h + "/Library/Caches/x", true},
          {h + "/Library/Application Support/x", true},
          {h + "/Library/Containers", true},
          {h + "/Library/Group Containers/x/y", true},
          {h + "/Library/Mail/x", true},
          {h + "/.cache", true},
          {h + "/.cache/x", true},
          {h + "/.config/x/y", true},
          {h + "/.local/share", true},
          {h + "/.local/share/x", true},
          {h + "/.local", false},
          {h + "/.local/state", false},
          {h + "/Research", false},
      },
      env.vault);
}

// The user-dirs file takes part in the rules: $HOME in a value is expanded, an absolute value may
// lie outside the home, and a relative one is not accepted. Folders inside a configured user
// folder remain admitted, as with the default names.
TEST(IsOverlyBroadDir, UserFoldersComeFromUserDirsFile) {
  SafetyEnv env;
  const std::string h = env.home.string();
  const fs::path elsewhere = env.dir.path() / "shared-docs";
  write_file(env.home / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
             "XDG_TEMPLATES_DIR=\"$HOME/模板\"\n"
             "XDG_DOCUMENTS_DIR=\"" +
                 elsewhere.string() + "\"\n" + "XDG_MUSIC_DIR=\"relative/ignored\"\n");
  expect_table(
      {
          {h + "/桌面", true},
          {h + "/桌面/论文", false},
          {h + "/模板", true},
          // Moved away by the file: no longer a user folder on this system.
          {h + "/Templates", false},
          {elsewhere.string(), true},
          {(elsewhere / "Thesis").string(), false},
          // An invalid entry falls back to the English default.
          {h + "/Music", true},
          // The names of the other layout stay refused.
          {h + "/Desktop", true},
      },
      env.vault);
}

TEST(IsOverlyBroadDir, WithoutHomeOnlyTheRulesThatNeedNoHomeApply) {
  SafetyEnv env;
  // Declared after env, so it overrides the HOME set there and is destroyed first. With
  // USERPROFILE cleared as well, no home is known, while the rules for system folders and the
  // vault still answer.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(files::is_overly_broad_dir(env.home / "Desktop", env.vault));
  EXPECT_FALSE(files::is_overly_broad_dir(env.home, env.vault));
  EXPECT_TRUE(files::is_overly_broad_dir("/Users", env.vault));
  EXPECT_TRUE(files::is_overly_broad_dir(env.vault / "x", env.vault));
}

TEST(IsOverlyBroadDir, UserProfileStandsInForAMissingHome) {
  SafetyEnv env;
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv profile("USERPROFILE", env.home.string());
  EXPECT_TRUE(files::is_overly_broad_dir(env.home / "Downloads", env.vault));
}

TEST(IsOverlyBroadDir, VaultItsContentAndItsAncestorsAreRefused) {
  SafetyEnv env;
  // A folder inside the vault that carries the vault's own name: its refusal has to come from its
  // position, which a comparison of last names would not show.
  fs::create_directories(env.vault / "out" / "vault");
  EXPECT_TRUE(files::is_overly_broad_dir(env.vault, env.vault));
  EXPECT_TRUE(files::is_overly_broad_dir(env.vault / "out" / "vault", env.vault));
  EXPECT_TRUE(files::is_overly_broad_dir(env.dir.path(), env.vault));
  EXPECT_FALSE(files::is_overly_broad_dir(env.dir.path() / "sibling", env.vault));
  // A vault that cannot be resolved skips the rule.
  EXPECT_FALSE(files::is_overly_broad_dir(env.dir.path() / "x", env.dir.path() / "no-vault"));
}

TEST(IsOverlyBroadDir, TemporaryFolderItselfButNotInside) {
  SafetyEnv env;
  const fs::path tmp = env.dir.path() / "tmpdir";
  fs::create_directories(tmp / "work");
  // The temporary folder is taken from TMPDIR at the time of the call. Its root is refused as a
  // whole, while a working folder below it is an ordinary place.
  ScopedEnv tmpdir("TMPDIR", tmp.string());
  EXPECT_TRUE(files::is_overly_broad_dir(tmp, env.vault));
  EXPECT_FALSE(files::is_overly_broad_dir(tmp / "work", env.vault));
}

TEST(IsOverlyBroadDir, LinksAreResolvedBeforeJudging) {
  SafetyEnv env;
  fs::create_directories(env.home / "Desktop");
  fs::create_directories(env.dir.path() / "projects");
  // The link's own path breaks no rule; its target is the home's Desktop. Judging the text alone
  // would admit it.
  const fs::path link = env.dir.path() / "projects" / "looks-fine";
  fs::create_directory_symlink(env.home / "Desktop", link);
  EXPECT_TRUE(files::is_overly_broad_dir(link, env.vault));
  // A folder that does not exist is judged on its path as given.
  EXPECT_FALSE(files::is_overly_broad_dir(env.dir.path() / "projects" / "new" / "..", env.vault));
}

TEST(IsDirSafelyOnline, BlankMalformedAndUnmountedVolumesAreOffline) {
  SafetyEnv env;
  // An empty volume name, as in /Volumes//x or /mnt/, is malformed and must not be read as the
  // folder one level up, which may well exist. The invented volume names stand for drives that are
  // not mounted.
  for (const char* p : {"", "   ", "/Volumes/", "/Volumes//x", "/Volumes/Gone-vt-test/x", "/media/",
                        "/media//USB/x", "/media/nobody-vt/", "/run/media/", "/mnt/", "/mnt//x",
                        "/mnt/gone-vt-test/x", "/run/media/nobody-vt/USB/x"}) {
    EXPECT_FALSE(files::is_dir_safely_online(p)) << p;
  }
}

TEST(IsDirSafelyOnline, ExistingFoldersAreOnlineFilesAndMissingOnesAreNot) {
  SafetyEnv env;
  fs::create_directories(env.dir.path() / "a");
  write_file(env.dir.path() / "f.txt", "x");
  EXPECT_TRUE(files::is_dir_safely_online(env.dir.path() / "a"));
  EXPECT_FALSE(files::is_dir_safely_online(env.dir.path() / "f.txt"));
  EXPECT_FALSE(files::is_dir_safely_online(env.dir.path() / "missing"));
}

TEST(RemovableVolumeOf, FindsTheMountPointToLookAt) {
  using Kind = platform::VolumeRef::Kind;
  // A row names a path, the kind expected and the mount point. The latter is empty for both kinds
  // that give no volume, so a caller has to look at the kind to tell "not on a volume" from
  // "malformed".
  struct VCase {
    const char* path;
    Kind kind;
    const char* mount_point;
  };
  const VCase cases[] = {
      {"/media/alice/USB/Thesis", Kind::kVolume, "/media/alice/USB"},
      {"/media/alice/USB", Kind::kVolume, "/media/alice/USB"},
      {"/media/alice", Kind::kNone, ""},
      {"/media/alice/", Kind::kMalformed, ""},
      {"/run/media/bob/Disk/x", Kind::kVolume, "/run/media/bob/Disk"},
      {"/mnt/usb/x/y", Kind::kVolume, "/mnt/usb"},
      {"/mnt/usb", Kind::kVolume, "/mnt/usb"},
      {"/mnt//usb", Kind::kMalformed, ""},
      {"/mnt", Kind::kNone, ""},
      {"/home/alice/x", Kind::kNone, ""},
      {"/mediax/a/b", Kind::kNone, ""},
  };
  // Compare /media/alice, which simply is not a volume, with /media/alice/, where the slash
  // announces a volume name that is empty and so malformed. Under /mnt the volume is the first
  // component, under /media and /run/media the second.
  for (const VCase& c : cases) {
    platform::VolumeRef v = platform::removable_volume_of(c.path);
    EXPECT_EQ(v.kind, c.kind) << c.path;
    EXPECT_EQ(v.mount_point, c.mount_point) << c.path;
  }
}

// A path counts as inside itself, and a trailing or doubled slash makes no difference. The
// relation has a direction: /a is not inside /a/b.
TEST(PathRelations, WholeComponentsOnly) {
  EXPECT_TRUE(files::paths_equal("/a/b/", "/a//b"));
  EXPECT_FALSE(files::paths_equal("/a/b", "/a/bc"));
  EXPECT_TRUE(files::path_is_inside("/a/b/c", "/a/b"));
  EXPECT_TRUE(files::path_is_inside("/a/b", "/a/b/"));
  EXPECT_FALSE(files::path_is_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(files::path_is_inside("/a", "/a/b"));
}

}  // namespace
