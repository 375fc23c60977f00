#include "proc_util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "proc_util/python_command.h"
#include "../support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using proc_util::Command;
using proc_util::Stdio;

// The real interpreter behind any launcher script on the search path.
const std::string& python() {
  // Being a function-local static, this runs python3 once and later calls reuse the answer. The
  // script writes sys.executable without a newline, so the output can serve as a path directly. If
  // the run fails, the bare name remains and is looked up on the search path.
  static const std::string exe = [] {
    Command c;
    c.program = "python3";
    c.args = {"-c", "import sys; sys.stdout.write(sys.executable)"};
    c.out = Stdio::kPipe;
    auto r = proc_util::run(c);
    return r && r->status.success() ? r->out : std::string("python3");
  }();
  return exe;
}

Command cmd_of(std::filesystem::path program, std::vector<std::string> args) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

// The extra arguments follow the code and so reach the script as sys.argv[1] onwards. Standard
// input is the null device, which means a script that reads it sees the end at once; a test that
// feeds input must set in to kPipe itself.
Command py(const std::string& code, std::vector<std::string> extra = {}) {
  Command c = cmd_of(python(), {"-c", code});
  for (auto& a : extra) c.args.push_back(std::move(a));
  c.in = Stdio::kNull;
  c.out = Stdio::kPipe;
  c.err = Stdio::kPipe;
  return c;
}

// Gone, or a zombie of someone else's (reparented orphans wait for the system to reap them).
using proc_util::process_gone;

// Polls every 20 ms and returns as soon as the condition holds. The last check after the deadline
// catches a condition that came true during the final sleep, and it means the condition runs at
// least once even with a zero limit.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

// Both directions carry 10485760 bytes, far more than a pipe holds. A caller that wrote all its
// input before reading would block on the full input pipe while the child blocks on its full
// output pipe.
TEST(Process, LargeReplyWhileLargeInputIsWrittenDoesNotDeadlock) {
  // The child writes its whole 10 MB reply before it reads a byte of its 10 MB input.
  auto cmd = py(
      "import sys\n"
      "sys.stdout.buffer.write(b'y' * (10 << 20)); sys.stdout.flush()\n"
      "data = sys.stdin.buffer.read()\n"
      "sys.stderr.write(str(len(data)))\n");
  cmd.in = Stdio::kPipe;
  std::string input(10 << 20, 'x');
  auto out = proc_util::run(cmd, input);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out.size(), std::size_t{10} << 20);
  // The child counts what it read and reports it on stderr, which proves that the input arrived
  // whole after the reply had been written.
  EXPECT_EQ(out->err, std::to_string(10 << 20));
}

// One block is 1024 lines of 1024 bytes, so the child writes 50 MiB to stderr before its short
// reply on stdout. If stderr were not read along, the child would never get as far as the reply.
TEST(Process, StderrFloodKeepsOnlyTheTailAndNeverWedges) {
  auto cmd = py(
      "import sys\n"
      "block = ('e' * 1023 + '\\n') * 1024\n"
      "for _ in range(50): sys.stderr.write(block)\n"
      "sys.stderr.write('last line\\n')\n"
      "print('reply')\n"
      "sys.exit(3)\n");
  auto out = proc_util::run(cmd);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status.code, 3);
  EXPECT_EQ(out->out, "reply\n");
  EXPECT_TRUE(out->err_truncated);
  EXPECT_LE(out->err.size(), std::size_t{64 * 1024});
  // A tail of 65536 bytes holds the 10-byte last line, 63 whole lines of 1024 bytes and a piece of
  // 1014. Without that piece 64522 bytes remain, which lies between the two bounds.
  EXPECT_GT(out->err.size(), std::size_t{60 * 1024});
  // The kept tail starts at a whole line.
  EXPECT_EQ(out->err.substr(0, 1023), std::string(1023, 'e'));
  EXPECT_TRUE(out->err.ends_with("\nlast line\n"));
}

TEST(Process, ExitCodesAndSignalsAreSurfaced) {
  // A child that exits has signal 0, and one ended by a signal has code -1, so the two outcomes
  // can't be confused. The value 255 is the largest exit code a process can report and must not
  // come back as -1.
  struct Case {
    std::string code;
    int want_code;
    int want_signal;
  } cases[] = {
      {"import sys; sys.exit(0)", 0, 0},
      {"import sys; sys.exit(1)", 1, 0},
      {"import sys; sys.exit(2)", 2, 0},
      {"import sys; sys.exit(255)", 255, 0},
      {"import os; os.kill(os.getpid(), 9)", -1, 9},
      {"import os; os.kill(os.getpid(), 15)", -1, 15},
  };
  for (const auto& c : cases) {
    auto out = proc_util::run(py(c.code));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->status.code, c.want_code) << c.code;
    EXPECT_EQ(out->status.signal, c.want_signal) << c.code;
    EXPECT_EQ(out->status.success(), c.want_code == 0 && c.want_signal == 0);
  }
}

TEST(Process, StartFailuresAnswerTheSystemText) {
  TempDir dir;
  // A path with a slash is used as it stands, while the bare name further down is searched for on
  // PATH. Both must fail at the start call itself, not as a child that exits with an error.
  auto missing = proc_util::spawn_owned(cmd_of(dir.path() / "no-such-program", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto bare = proc_util::spawn_owned(cmd_of("vt-no-such-program-on-path", {}));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "No such file or directory");

  Command in_missing_dir = cmd_of(python(), {"-c", "pass"});
  in_missing_dir.cwd = dir.path() / "gone";
  EXPECT_FALSE(proc_util::spawn_owned(in_missing_dir));
}

TEST(Process, FailedStartsOfTheProgramAnswerTheirOwnSystemText) {
  TempDir dir;
  auto not_executable = dir.write("plain.txt", "just text\n");
  std::filesystem::permissions(
      not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The file is executable, but its 64 bytes of 0x7f form neither an ELF header nor a #! line, so
  // the kernel refuses it with ENOEXEC. The first file fails earlier, because it lacks the execute
  // bit.
  auto not_a_program = dir.write("garbage", std::string(64, '\x7f'));
  std::filesystem::permissions(not_a_program, std::filesystem::perms::owner_all);
  Command in_missing_dir = cmd_of("/bin/true", {});
  in_missing_dir.cwd = dir.path() / "gone";
  struct Case {
    Command command;
    std::string want;
  } cases[] = {
      {cmd_of(not_executable, {}), "Permission denied"},
      {cmd_of(not_a_program, {}), "Exec format error"},
      {cmd_of(dir.path(), {}), "Permission denied"},
      {in_missing_dir, "No such file or directory"},
  };
  for (const auto& c : cases) {
    // Both ways of starting have to carry the system's reason back to the caller, so every case
    // runs through each of them.
    for (bool detached : {false, true}) {
      auto child =
          detached ? proc_util::spawn_detached(c.command) : proc_util::spawn_owned(c.command);
      ASSERT_FALSE(child) << c.command.program;
      EXPECT_EQ(child.error(), c.want) << c.command.program;
    }
  }
}

// An ignored signal stays ignored across exec, while a handled one falls back to its default.
// Without a reset in the child, the sleeper would ignore SIGTERM and the wait below would last the
// full 300 seconds.
TEST(Process, SignalsTheCoreIgnoresOrHandlesReachTheChildAsDefault) {
  struct sigaction ignore {};
  struct sigaction handle {};
  struct sigaction old_term {};
  struct sigaction old_usr1 {};
  ignore.sa_handler = SIG_IGN;
  handle.sa_handler = [](int) {};
  ::sigaction(SIGTERM, &ignore, &old_term);
  ::sigaction(SIGUSR1, &handle, &old_usr1);
  auto term = proc_util::spawn_owned(cmd_of("sleep", {"300"}));
  auto usr1 = proc_util::spawn_owned(cmd_of("sleep", {"300"}));
  ::sigaction(SIGTERM, &old_term, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  // The old signal actions are already back in place here, because a failing assertion returns
  // from the test at once.
  ASSERT_TRUE(term && usr1);
  ::kill(term->pid(), SIGTERM);
  ::kill(usr1->pid(), SIGUSR1);
  auto term_status = term->wait();
  auto usr1_status = usr1->wait();
  ASSERT_TRUE(term_status && usr1_status);
  EXPECT_EQ(term_status->signal, SIGTERM);
  EXPECT_EQ(usr1_status->signal, SIGUSR1);
}

TEST(Process, ACoreWithoutItsStandardInputStillWiresTheChildsStreams) {
  // The pipes made for the child then get the lowest free descriptor, 0, first.
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  // The copy must exist before descriptor 0 is closed, since it is the way to restore it. Asking
  // for 3 or higher keeps the copy itself off the standard numbers.
  ASSERT_GE(saved, 0);
  ::close(0);
  // The answer depends on both streams: the text has to arrive on stdin and go back changed on
  // stdout. A pipe end that already sits at descriptor 0 must survive being moved into place for
  // the child.
  Command c = py("import sys; sys.stdout.write(sys.stdin.read().upper())");
  c.in = Stdio::kPipe;
  auto out = proc_util::run(c, "fed through");
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success()) << out->err;
  EXPECT_EQ(out->out, "FED THROUGH");
}

TEST(Process, ManyThreadsStartingAtOnceEachGetTheirOwnChild) {
  std::vector<std::thread> threads;
  // Each thread writes its own element, so no lock is needed. The elements are int because those
  // of a vector<bool> share storage and could not be written side by side.
  std::vector<int> ok(8, 0);
  for (std::size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 10; ++i) {
        // With sh -c the first argument after the script becomes $0, so the child echoes its own
        // number. Thread 3 uses 300 to 309 and no number occurs twice, which exposes output that
        // went to the wrong caller.
        Command c = cmd_of("/bin/sh", {"-c", "echo $0", std::to_string(t * 100 + i)});
        c.out = Stdio::kPipe;
        auto out = proc_util::run(c);
        if (out && out->status.success() && out->out == std::to_string(t * 100 + i) + "\n") ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(8, 10));
}

TEST(Process, RunsInTheGivenFolderWithTheGivenEnvironment) {
  TempDir dir;
  ::setenv("VT_TEST_INHERITED", "inherited", 1);
  ::setenv("VT_TEST_REPLACED", "old", 1);
  auto cmd = py(
      "import os\n"
      "print(os.getcwd())\n"
      "print(os.environ.get('VT_TEST_INHERITED'))\n"
      "print(os.environ.get('VT_TEST_REPLACED'))\n"
      "print(os.environ.get('VT_TEST_TWICE'))\n");
  cmd.cwd = dir.path();
  // A later set_env for the same name replaces the earlier one, so the child sees b. An entry set
  // here also wins over the variable of the same name inherited from this process.
  cmd.set_env("VT_TEST_REPLACED", "new").set_env("VT_TEST_TWICE", "a").set_env("VT_TEST_TWICE", "b");
  auto out = proc_util::run(cmd);
  ::unsetenv("VT_TEST_INHERITED");
  ::unsetenv("VT_TEST_REPLACED");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, dir.path().string() + "\ninherited\nnew\nb\n");
}

TEST(Process, RelativeProgramPathIsResolvedFromTheCallersFolder) {
  TempDir dir;
  auto script = dir.write("hello.sh", "#!/bin/sh\necho hello\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir.path() / "elsewhere");
  auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The script exists in the caller's folder but not in elsewhere. The start would fail if the
  // path were looked up after the change into the child's folder.
  Command c = cmd_of("./hello.sh", {});
  c.cwd = dir.path() / "elsewhere";
  c.out = Stdio::kPipe;
  auto out = proc_util::run(c);
  std::filesystem::current_path(here);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "hello\n");
}

TEST(Process, PythonCommandAddsTheSidecarEnvironment) {
  ::setenv("PYTHONUTF8", "0", 1);
  ::setenv("VT_TEST_INHERITED", "kept", 1);
  // PYTHONUTF8 is 0 in this process while the command is built and gone before it runs, so the 1
  // the child prints can only come from the command itself.
  auto cmd = proc_util::python_command(python());
  ::unsetenv("PYTHONUTF8");
  EXPECT_TRUE(cmd.args.empty());
  EXPECT_FALSE(cmd.cwd);
  cmd.args = {"-c",
              "import os\n"
              "for n in ['PYTHONUTF8','PYTHONIOENCODING','PM_EDITION','VT_TEST_INHERITED']:\n"
              "    print(n + '=' + str(os.environ.get(n)))\n"};
  cmd.out = Stdio::kPipe;
  auto out = proc_util::run(cmd);
  ::unsetenv("VT_TEST_INHERITED");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out,
            "PYTHONUTF8=1\nPYTHONIOENCODING=utf-8\nPM_EDITION=vantrel\nVT_TEST_INHERITED=kept\n");
}

TEST(Process, LinesAreHandedOverOneByOne) {
  // A line ends at the newline and loses one carriage return before it. The input therefore covers
  // a blank line, which is kept, a second carriage return, which stays as text, and a last line
  // with no newline, which is still handed over.
  auto cmd = py("import sys; sys.stdout.write('a\\r\\nb\\n\\n c \\r\\r\\nlast')");
  auto child = proc_util::spawn_owned(cmd);
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> lines;
  proc_util::Feed feed;
  feed.on_line = [&](std::string_view l) {
    // The view is copied into a string, so the test doesn't depend on how long the text behind it
    // lives.
    lines.emplace_back(l);
    return true;
  };
  auto ex = proc_util::exchange(*child, feed);
  ASSERT_TRUE(ex) << ex.error();
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", " c \r", "last"}));
  EXPECT_TRUE(child->wait()->success());
}

TEST(Process, ReaderThatStopsReadingNeverCutsOffTheChild) {
  // The child goes on writing well past the pipe's buffer after the reader stopped; it must
  // neither block nor die of a broken pipe.
  auto cmd = py(
      "import sys\n"
      "print('one', flush=True)\n"
      "print('two', flush=True)\n"
      "for _ in range(2000): sys.stdout.write('x' * 1023 + '\\n')\n"
      "sys.stdout.flush()\n"
      "sys.stderr.write('bye')\n");
  auto child = proc_util::spawn_owned(cmd);
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> lines;
  proc_util::Feed feed;
  feed.on_line = [&](std::string_view l) {
    lines.emplace_back(l);
    // Returning false ends the delivery of lines, so "two" is never seen. The 2000 lines that
    // follow are 2048000 bytes, which the child can write only if its output is still taken off
    // the pipe.
    return false;
  };
  auto ex = proc_util::exchange(*child, feed);
  ASSERT_TRUE(ex) << ex.error();
  EXPECT_EQ(lines, std::vector<std::string>{"one"});
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 0) << "the child was cut off while writing";
}

TEST(Process, StopEndsTheExchangeWithoutWaitingForOutput) {
  auto child = proc_util::spawn_owned(py("import time; time.sleep(300)"));
  ASSERT_TRUE(child) << child.error();
  auto start = std::chrono::steady_clock::now();
  proc_util::Feed feed;
  feed.on_line = [](std::string_view) { return true; };
  // The child prints nothing for 300 seconds, so neither a line nor the end of output can finish
  // the exchange. It returns in time only if stop is also asked while the pipes are quiet.
  feed.stop = [&] { return std::chrono::steady_clock::now() - start > 200ms; };
  auto ex = proc_util::exchange(*child, feed);
  ASSERT_TRUE(ex) << ex.error();
  EXPECT_TRUE(ex->stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Stopping the exchange leaves the child running. The test has to end it, or the wait would last
  // as long as the child sleeps.
  child->kill_group();
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
}

TEST(Process, KillGroupAlsoEndsTheChildsHelpers) {
  TempDir dir;
  auto pid_file = dir.path() / "gpid";
  // The script writes the helper's id to a temporary name and then renames it. The wait below
  // looks only for the file's existence and could otherwise find it still empty.
  auto child = proc_util::spawn_owned(
      py("import subprocess, sys, time, os\n"
         "p = subprocess.Popen(['sleep', '300'])\n"
         "open(sys.argv[1] + '.tmp', 'w').write(str(p.pid))\n"
         "os.replace(sys.argv[1] + '.tmp', sys.argv[1])\n"
         "time.sleep(300)\n",
         {pid_file.string()}));
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
  int gpid = 0;
  std::ifstream(pid_file) >> gpid;
  ASSERT_GT(gpid, 0);
  // Shows that the helper was running before the kill, so that finding it gone afterwards means
  // something.
  EXPECT_FALSE(process_gone(gpid));

  child->kill_group();
  auto st = child->wait();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return process_gone(gpid); }));
  child->kill_group();  // after reaping: no effect, no error
}

TEST(Process, DroppedChildIsReapedAndLeavesNoZombie) {
  int pid = 0;
  {
    // The scope ends while the child is normally still asleep, so this covers dropping a Child
    // whose program has not finished and which nobody waited for.
    auto child = proc_util::spawn_owned(py("import time; time.sleep(0.3)"));
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
  }
  // Only a reaped child is gone from the table; an unreaped one would linger as a zombie.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(Process, WaitedChildLeavesNoZombie) {
  auto child = proc_util::spawn_owned(py("pass"));
  ASSERT_TRUE(child);
  int pid = child->pid();
  ASSERT_TRUE(child->wait());
  EXPECT_TRUE(child->reaped());
  // Signal 0 sends nothing and only asks whether the process exists. A zombie would still be
  // found, so ESRCH shows that wait has removed it from the table.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(child->wait()->success());  // the status stays at hand
}

TEST(Process, ProcessFilesAndGoneThroughALifetime) {
  // The extra argument is there to be found in the process's cmdline file.
  auto child = proc_util::spawn_owned(py("import time; time.sleep(30)", {"proc-files-marker"}));
  ASSERT_TRUE(child) << child.error();
  const int pid = child->pid();
  const std::string dir = "/proc/" + std::to_string(pid);
  // The start returns once the child is committed to the program; the kernel may still be
  // laying out its arguments for a moment.
  EXPECT_TRUE(eventually([&] {
    return proc_util::read_proc_file(dir + "/cmdline").find("proc-files-marker") !=
           std::string::npos;
  }));
  EXPECT_FALSE(proc_util::process_gone(pid));
  ::kill(pid, SIGKILL);
  // Killed but not yet reaped: a zombie counts as gone, and its files still read.
  EXPECT_TRUE(eventually([&] { return proc_util::process_gone(pid); }));
  // Asking process_gone only looks and doesn't reap, so the status is still there for the wait
  // that follows.
  EXPECT_FALSE(child->reaped());
  ASSERT_TRUE(child->wait());
  EXPECT_TRUE(proc_util::process_gone(pid));
  // Reaped: nothing to read, and no exception for the vanished process.
  EXPECT_EQ(proc_util::read_proc_file(dir + "/cmdline"), "");
  EXPECT_EQ(proc_util::read_proc_file(dir + "/stat"), "");
}

TEST(Process, CoreDescriptorsDoNotLeakIntoTheChild) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Numbers 0 to 2 are the child's own streams and would be open there in any case, so the test
  // needs a higher one.
  ASSERT_GE(leaky, 3);
  auto out = proc_util::run(py(
      "import os, sys\n"
      "fd = int(sys.argv[1])\n"
      "try:\n"
      "    os.fstat(fd); print('open')\n"
      "except OSError:\n"
      "    print('closed')\n",
      {std::to_string(leaky)}));
  ::close(leaky);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "closed\n");
}

TEST(Process, ChildThatNeverReadsItsInputDoesNotKillTheCore) {
  auto cmd = py("print('done')");
  cmd.in = Stdio::kPipe;
  // The child exits without reading its 8 MiB of input. Writing to a pipe with no reader raises
  // SIGPIPE, which by default ends the writer, so run has to survive that and still count the
  // child's success.
  auto out = proc_util::run(cmd, std::string(8 << 20, 'x'));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "done\n");
  EXPECT_TRUE(out->status.success());
}

TEST(Process, ChildRunsInAProcessGroupOfItsOwnWithAClearSignalMask) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // A blocked signal mask is inherited through fork and exec. If it reached the child, the SIGTERM
  // below would stay pending and the wait would last 300 seconds. The mask is restored right after
  // the start.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto child = proc_util::spawn_owned(py("import time; time.sleep(300)"));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(child) << child.error();
  // The group's id equals the child's process id, which lets a whole group be signalled without
  // touching the test program's own group.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
  ::kill(child->pid(), SIGTERM);
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGTERM);
}

// A stand-in for the core: this test program again, running only the helper below, which starts
// `sleep` through the spawn helper from a thread that ends at once, writes the sleeper's id and
// then waits to be killed.
TEST(ProcessHelper, DISABLED_StartsASleeperFromAThreadThatEnds) {
  // The settings come through the environment, since the command line of this second run is used
  // for the gtest flags.
  const char* out = std::getenv("VT_HELPER_PID_FILE");
  ASSERT_NE(out, nullptr);
  int pid = 0;
  // The join makes pid readable here and also ensures that the starting thread has ended. Linux
  // ties a parent-death signal to the thread that created the child, so a binding made directly
  // from this thread would kill the sleeper now.
  std::thread([&] {
    Command c = cmd_of("sleep", {"300"});
    auto child = std::getenv("VT_HELPER_DETACHED") != nullptr ? proc_util::spawn_detached(c)
                                                               : proc_util::spawn_owned(c);
    if (child) pid = child->pid();
  }).join();
  ASSERT_GT(pid, 0);
  {
    // The temporary stream closes at the end of the statement, so the id is on file before the
    // rename makes it visible to the waiting test.
    std::ofstream(std::string(out) + ".tmp") << pid;
  }
  std::filesystem::rename(std::string(out) + ".tmp", out);
  ::pause();
}

// Starts the helper; answers it and the id of the sleeper it started.
std::pair<proc_util::Child, int> start_core_stand_in(const TempDir& dir, bool detached) {
  const auto pid_file = dir.path() / "sleeper";
  // The link is resolved here because /proc/self means whichever process looks at it. The filter
  // limits the second run to the helper, and the other flag is needed because the helper's name
  // marks it as disabled.
  Command c = cmd_of(std::filesystem::read_symlink("/proc/self/exe"),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=ProcessHelper.*"});
  c.out = Stdio::kNull;
  c.set_env("VT_HELPER_PID_FILE", pid_file.string());
  if (detached) c.set_env("VT_HELPER_DETACHED", "1");
  auto helper = proc_util::spawn_owned(c);
  EXPECT_TRUE(helper) << helper.error();
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }, 20s));
  int sleeper = 0;
  std::ifstream(pid_file) >> sleeper;
  return {std::move(*helper), sleeper};
}

// Returns false as soon as the process is gone and otherwise waits out the whole window. A true
// answer says nothing about the time after it.
bool stays_alive(int pid, std::chrono::milliseconds window) {
  return !eventually([&] { return process_gone(pid); }, window);
}

TEST(Process, ChildEndsWithTheCoreEvenWhenTheCoreIsKilled) {
  TempDir dir;
  auto [core, sleeper] = start_core_stand_in(dir, false);
  ASSERT_GT(sleeper, 0);
  // The thread that asked for the child has ended; the child lives on with the core.
  EXPECT_TRUE(stays_alive(sleeper, 300ms));
  ::kill(core.pid(), SIGKILL);
  // SIGKILL gives the core no chance to run destructors or exit handlers, so the sleeper's end
  // can't rest on any clean-up code in the core.
  ASSERT_TRUE(core.wait());
  EXPECT_TRUE(eventually([&] { return process_gone(sleeper); }, 5s));
}

TEST(Process, DetachedChildOutlivesTheCore) {
  TempDir dir;
  auto [core, sleeper] = start_core_stand_in(dir, true);
  ASSERT_GT(sleeper, 0);
  ::kill(core.pid(), SIGKILL);
  ASSERT_TRUE(core.wait());
  // The core has been killed and reaped by now, so the sleeper is living on without it. It is
  // killed afterwards so that it doesn't linger for its 300 seconds.
  EXPECT_TRUE(stays_alive(sleeper, 300ms));
  ::kill(sleeper, SIGKILL);
}

TEST(Process, ChildrenCarryTheRunMarkerExceptDetachedOnes) {
  // The script prints a dash when the variable is missing, which tells a child without a marker
  // from one that inherited the false 1.1.
  const std::string show = "import os; print(os.environ.get('VANTREL_CORE_RUN', '-'))";
  ::setenv(proc_util::kRunMarkerName, "1.1", 1);  // inherited from elsewhere: never passed on
  auto own = proc_util::run(py(show));
  auto detached_child = proc_util::spawn_detached(py(show));
  ASSERT_TRUE(detached_child) << detached_child.error();
  auto detached = proc_util::finish(*detached_child);
  ::unsetenv(proc_util::kRunMarkerName);
  ASSERT_TRUE(own && detached);
  EXPECT_EQ(own->out, proc_util::run_marker() + "\n");
  EXPECT_EQ(detached->out, "-\n");
  // Calling rfind with position 0 tests for a prefix: the marker has to start with this process's
  // id and a dot.
  EXPECT_EQ(proc_util::run_marker().rfind(std::to_string(::getpid()) + ".", 0), 0u);
}

// The state letter of /proc/<pid>/stat ('S', 'Z', ...), or '?' when unreadable.
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain spaces or a closing one, so the
  // last parenthesis is the reliable mark. In "42 (sleep) S 1" it is at index 9 and the state
  // letter at 11.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A process started outside the spawn helper with a given run marker.
int start_marked_sleeper(const std::string& marker) {
  // The pointers in envp refer to these strings, so the vector must be complete before they are
  // taken and must live until the spawn call returns.
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin",
                                       std::string(proc_util::kRunMarkerName) + "=" + marker};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char sleep_name[] = "sleep", arg[] = "300";
  char* argv[] = {sleep_name, arg, nullptr};
  pid_t pid = -1;
  posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, envp.data());
  return pid;
}

TEST(Process, StartUpEndsOnlyWhatEndedCoresLeftBehind) {
  // Same process id as this one but another start time: a core that has ended.
  const int orphan = start_marked_sleeper(std::to_string(::getpid()) + ".1");
  // Carries the marker of the running core, so the sweep has to tell it from the orphan by the
  // start time alone.
  const int ours = start_marked_sleeper(proc_util::run_marker());
  ASSERT_GT(orphan, 0);
  ASSERT_GT(ours, 0);
  const std::size_t ended = proc_util::end_leftovers_of_earlier_runs();
  // Another core starting beside this test (tests run in parallel) sweeps the same table
  // and may have taken the orphan first; then it ends it, and it turns into a zombie waiting for
  // us. On a busy machine that sweep may be set aside for seconds between taking and ending it.
  if (ended == 0) {
    // The state is read from /proc and not with waitpid, so the zombie is left for the waitpid
    // below, which checks that SIGKILL ended it.
    EXPECT_TRUE(eventually([&] { return process_state(orphan) == 'Z'; }, 60s))
        << "the orphan was neither ended here nor elsewhere";
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(orphan, &raw, 0), orphan);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
  // With WNOHANG a result of 0 means that the child exists and has not ended.
  EXPECT_EQ(::waitpid(ours, &raw, WNOHANG), 0) << "a child of a running core is left alone";
  ::kill(ours, SIGKILL);
  ::waitpid(ours, &raw, 0);
}

}  // namespace

namespace {

TEST(Process, TryWaitAnswersWithoutBlocking) {
  auto child = proc_util::spawn_owned(py("import sys; sys.stdin.read()", {}));
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  // There are two layers here: the outer result says whether the question could be answered, and
  // the inner optional stays empty while the child runs.
  EXPECT_FALSE(running->has_value());
  child->kill_group();
  ASSERT_TRUE(eventually([&] {
    auto r = child->try_wait();
    return r && r->has_value();
  }));
  // The child was already reaped inside the loop above, so this further call must answer from the
  // stored status.
  EXPECT_EQ((*child->try_wait())->signal, SIGKILL);
  EXPECT_TRUE(child->reaped());
}

TEST(Process, ChildBoundToTheCoreEndsWhenTheCoreEnds) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  // Looked up before the fork, so the forked copy has just one program to start.
  const std::string interpreter = python();
  // A stand-in core: a forked copy of this process that starts the child, then ends abruptly.
  pid_t core = ::fork();
  ASSERT_GE(core, 0);
  if (core == 0) {
    Command c = cmd_of(interpreter, {"-c", "import time; time.sleep(300)"});
    c.in = Stdio::kNull;
    auto child = proc_util::spawn_owned(c);
    // The stream is a temporary and writes its text out at the end of this statement. That has to
    // happen before _exit, which flushes nothing and also keeps the copy from running the rest of
    // the tests.
    if (child) std::ofstream(pid_file) << child->pid();
    ::_exit(child ? 0 : 1);
  }
  int status = 0;
  // Once the core has been reaped its file is complete, so it can be read directly without polling
  // or a rename.
  ASSERT_EQ(::waitpid(core, &status, 0), core);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST(Process, ChildBoundToTheCoreRunsLikeAnyOther) {
  Command c = py("import os, sys; print(os.getcwd()); print(sys.stdin.read())");
  c.in = Stdio::kPipe;
  c.cwd = "/";
  auto child = proc_util::spawn_owned(c);
  ASSERT_TRUE(child) << child.error();
  auto out = proc_util::finish(*child, "fed");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "/\nfed\n");
  Command missing = cmd_of("/no/such/program", {});
  EXPECT_FALSE(proc_util::spawn_owned(missing));
}

TEST(Process, PipeDrainKeepsTheChildWritingAndTheTail) {
  // The lines add up to 208890 bytes, more than a pipe holds by default on Linux, so the child can
  // finish only while somebody reads.
  Command c = py("import sys\nfor i in range(20000): sys.stderr.write('line %d\\n' % i)\n");
  auto child = proc_util::spawn_owned(c);
  ASSERT_TRUE(child);
  // The read end passes from the child object to the drain, which keeps at most the last 1024
  // bytes.
  proc_util::PipeDrain drain(child->release_stderr(), 1024);
  auto st = child->wait();  // would block for ever if nobody read the pipe
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->success());
  std::string tail = drain.finish();
  // The last lines are 11 bytes long, so 93 of them, or 1023 bytes, fit into the limit as whole
  // lines.
  EXPECT_LE(tail.size(), 1024u);
  EXPECT_NE(tail.find("line 19999\n"), std::string::npos);
  EXPECT_EQ(tail.rfind("line ", 0), 0u) << "starts at a whole line";
}

}  // namespace
