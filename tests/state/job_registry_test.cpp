#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/first_line.h"
#include "state/app_state.h"
#include "state_test_util.h"

extern char** environ;

namespace {

// Starts argv as the leader of a new process group, as the sidecar runner does.
pid_t spawn(std::vector<const char*> argv, int stdout_fd = -1) {
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  int rc =
      posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Waits for the child; answers the signal that ended it (0: it exited, -1: still running).
int reap(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

struct Registry {
  state_test::TempDir dir;
  state::AppState app{dir.path(), "db", "python3", state::VlmSettings::defaults()};
};

TEST(JobRegistry, CancelUnknownJobAnswersFalse) {
  Registry r;
  EXPECT_FALSE(r.app.cancel_job("job_none"));
  EXPECT_FALSE(r.app.cancel_job("job_none"));
}

TEST(JobRegistry, CancelKillsTheRunningChild) {
  Registry r;
  auto job = r.app.register_job("job_1");
  pid_t pid = spawn({"sleep", "30"});
  ASSERT_GT(pid, 0);
  job->set_child(pid);
  EXPECT_FALSE(job->cancelled());
  EXPECT_TRUE(r.app.cancel_job("job_1"));
  EXPECT_TRUE(job->cancelled());
  // The owner takes the child out before waiting for it.
  EXPECT_EQ(job->take_child(), pid);
  EXPECT_EQ(reap(pid), SIGKILL);
  // A second cancel of the same job: still true, no effect, no error.
  EXPECT_TRUE(r.app.cancel_job("job_1"));
}

TEST(JobRegistry, CancelReachesTheChildsWholeProcessGroup) {
  Registry r;
  auto job = r.app.register_job("job_group");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = spawn({"sh", "-c", "sleep 30 & echo $!; wait"}, fds[1]);
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  const std::string line = testing_support::read_first_line(fds[0], 10000);
  ::close(fds[0]);
  const pid_t grandchild = std::atoi(line.c_str());
  ASSERT_GT(grandchild, 0);
  job->set_child(pid);
  EXPECT_TRUE(r.app.cancel_job("job_group"));
  EXPECT_EQ(reap(pid), SIGKILL);
  // The grandchild is re-parented; poll until it is gone.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !alive(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(JobRegistry, CancelBeforeTheChildIsStoredStillStopsIt) {
  Registry r;
  auto job = r.app.register_job("job_early");
  EXPECT_TRUE(r.app.cancel_job("job_early"));
  pid_t pid = spawn({"sleep", "30"});
  ASSERT_GT(pid, 0);
  job->set_child(pid);
  EXPECT_TRUE(alive(pid));              // cancel only set the flag
  if (job->cancelled()) job->cancel();  // the owner's check after set_child
  (void)job->take_child();
  EXPECT_EQ(reap(pid), SIGKILL);
}

TEST(JobRegistry, RemovedJobCannotBeCancelled) {
  Registry r;
  auto job = r.app.register_job("job_done");
  r.app.remove_job("job_done");
  EXPECT_FALSE(r.app.cancel_job("job_done"));
  EXPECT_FALSE(job->cancelled());
}

TEST(JobRegistry, ReRegisteringAnIdReachesOnlyTheNewJob) {
  Registry r;
  auto old_job = r.app.register_job("job_x");
  auto new_job = r.app.register_job("job_x");
  EXPECT_NE(old_job, new_job);
  EXPECT_TRUE(r.app.cancel_job("job_x"));
  EXPECT_TRUE(new_job->cancelled());
  EXPECT_FALSE(old_job->cancelled());
}

TEST(JobRegistry, ReplacingTheChildLeavesTheEarlierOneRunning) {
  Registry r;
  auto job = r.app.register_job("job_y");
  pid_t first = spawn({"sleep", "30"});
  pid_t second = spawn({"sleep", "30"});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  job->set_child(first);
  job->set_child(second);
  EXPECT_TRUE(r.app.cancel_job("job_y"));
  EXPECT_EQ(reap(second), SIGKILL);
  EXPECT_EQ(reap(first, std::chrono::milliseconds(200)), -1);  // still running
  ::kill(first, SIGKILL);
  EXPECT_EQ(reap(first), SIGKILL);
}

TEST(JobRegistry, TakenChildIsNotKilledByALaterCancel) {
  Registry r;
  auto job = r.app.register_job("job_z");
  EXPECT_EQ(job->take_child(), std::nullopt);
  pid_t pid = spawn({"sleep", "30"});
  ASSERT_GT(pid, 0);
  job->set_child(pid);
  EXPECT_EQ(job->take_child(), pid);
  EXPECT_EQ(job->take_child(), std::nullopt);
  job->cancel();
  EXPECT_TRUE(job->cancelled());
  EXPECT_EQ(reap(pid, std::chrono::milliseconds(200)), -1);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(reap(pid), SIGKILL);
}

TEST(JobRegistry, NoChildIdNeverSignalsAnything) {
  // A zero or negative id must never reach kill(): -0 would signal this test's own group.
  Registry r;
  auto job = r.app.register_job("job_zero");
  job->set_child(0);
  EXPECT_EQ(job->take_child(), std::nullopt);
  job->set_child(-1);
  job->cancel();
  EXPECT_TRUE(job->cancelled());
}

}  // namespace
