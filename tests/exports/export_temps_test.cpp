// Temporaries that a killed export leaves beside its target: removed before the next export to
// that folder and at the next start, never while an export still holds them.
#include "exports/export_temps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ExportTempsDir {
  fs::path root;
  ExportTempsDir() {
    std::string tmpl = (fs::temp_directory_path() / "vt-export-temps-XXXXXX").string();
    root = mkdtemp(tmpl.data());
  }
  ~ExportTempsDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// An export of the shipped runtime's writer that has made its temporary and is still writing:
// a real child process, stopped with SIGKILL like a killed core's export.
class RunningExport {
 public:
  explicit RunningExport(const fs::path& target) {
    const std::string cmd =
        "python3 -c 'import os, sys, time; sys.path.insert(0, sys.argv[1]); "
        "from core import writers; s = writers.Staged(sys.argv[2]); "
        "print(os.getpid(), os.path.basename(s.path), flush=True); time.sleep(120)' '" +
        (fs::path(VT_SOURCE_DIR) / "runtime").string() + "' '" + target.string() + "'";
    pipe_ = popen(cmd.c_str(), "r");
    char line[512] = {};
    if (pipe_ != nullptr && fgets(line, sizeof line, pipe_) != nullptr) {
      std::string text(line);
      const auto sp = text.find(' ');
      pid_ = std::atoi(text.substr(0, sp).c_str());
      temp_ = text.substr(sp + 1);
      while (!temp_.empty() && (temp_.back() == '\n' || temp_.back() == '\r')) temp_.pop_back();
    }
  }
  ~RunningExport() { kill(); }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    pid_ = 0;
    if (pipe_ != nullptr) pclose(pipe_);
    pipe_ = nullptr;
  }
  const std::string& temp() const { return temp_; }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  std::string temp_;
};

TEST(ExportTemporaries, TheNextExportRemovesLeftoversButNotARunningExportsTemporary) {
  ExportTempsDir d;
  const fs::path vault = d.root / "vault";
  const fs::path out = d.root / "导出 文件夹";
  fs::create_directories(out);
  std::ofstream(out / ".vt-export-k2j3h4.part") << "half a docx";  // left by a killed export
  std::ofstream(out / "报告.docx") << "the user's file";
  std::ofstream(out / ".vt-export-notes.txt") << "not a temporary";
  std::ofstream(out / "x.vt-export-a.part") << "not a temporary";
  fs::create_directories(out / ".vt-export-dir.part");
  RunningExport running(out / "稿件.docx");
  ASSERT_FALSE(running.temp().empty());
  ASSERT_TRUE(fs::exists(out / running.temp()));

  exports::prepare_export_folder(vault, (out / "新稿.docx").string());
  EXPECT_EQ(names_in(out),
            (std::set<std::string>{"报告.docx", ".vt-export-notes.txt", "x.vt-export-a.part",
                                   ".vt-export-dir.part", running.temp()}));

  // The core is killed with its export; at the next start the temporary goes.
  running.kill();
  EXPECT_EQ(exports::sweep_noted_export_folders(vault), 1u);
  EXPECT_EQ(names_in(out), (std::set<std::string>{"报告.docx", ".vt-export-notes.txt",
                                                  "x.vt-export-a.part", ".vt-export-dir.part"}));
  EXPECT_FALSE(fs::exists(vault / "out" / "export_folders.txt"));
  EXPECT_EQ(exports::sweep_noted_export_folders(vault), 0u);
}

TEST(ExportTemporaries, AFolderWithAnExportStillRunningStaysNotedForTheNextStart) {
  ExportTempsDir d;
  const fs::path vault = d.root / "vault";
  const fs::path out = d.root / "out";
  fs::create_directories(out);
  exports::prepare_export_folder(vault, (out / "a.docx").string());
  RunningExport running(out / "a.docx");
  ASSERT_FALSE(running.temp().empty());
  EXPECT_EQ(exports::sweep_noted_export_folders(vault), 0u);
  EXPECT_TRUE(fs::exists(out / running.temp()));
  running.kill();
  EXPECT_EQ(exports::sweep_noted_export_folders(vault), 1u);
  EXPECT_TRUE(fs::is_empty(out));
  // Paths that name no folder are left alone.
  exports::prepare_export_folder(vault, "relative.docx");
  exports::prepare_export_folder(vault, "");
  EXPECT_FALSE(fs::exists(vault / "out" / "export_folders.txt"));
}

// Two cores on one vault: one notes the folders its exports write in while the other, starting,
// sweeps the noted folders again and again. No folder noted for an export that still runs is
// lost between the sweep's reading and its writing of the list.
TEST(ExportTemporaries, TwoCoresNoteAndSweepTheListWithoutLosingAFolder) {
  ExportTempsDir d;
  const fs::path vault = d.root / "vault";
  const fs::path done = d.root / "noting done";
  constexpr int kFolders = 150;
  auto folder = [&](int i) { return d.root / ("out " + std::to_string(i)); };

  const pid_t noter = fork();
  ASSERT_GE(noter, 0);
  if (noter == 0) {
    // Each export is running: its temporary is there, locked, as a live export holds it.
    for (int i = 0; i < kFolders; ++i) {
      fs::create_directories(folder(i));
      const int fd =
          ::open((folder(i) / ".vt-export-live.part").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(2);
      exports::prepare_export_folder(vault, (folder(i) / "稿件.docx").string());
    }
    std::ofstream(done) << "";
    // The temporaries stay held until the check below has read the list.
    for (int waited = 0; waited < 3000 && fs::exists(done); ++waited) ::usleep(10000);
    _exit(0);
  }
  const pid_t sweeper = fork();
  ASSERT_GE(sweeper, 0);
  if (sweeper == 0) {
    while (!fs::exists(done)) (void)exports::sweep_noted_export_folders(vault);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(sweeper, &status, 0), sweeper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::set<std::string> noted;
  {
    std::ifstream in(vault / "out" / "export_folders.txt");
    for (std::string line; std::getline(in, line);) noted.insert(line);
  }
  fs::remove(done);
  ASSERT_EQ(::waitpid(noter, &status, 0), noter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int missing = 0;
  for (int i = 0; i < kFolders; ++i) missing += noted.count(folder(i).string()) == 0 ? 1 : 0;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(noted.size(), static_cast<size_t>(kFolders));
}

}  // namespace
