#include "app/startup_work.h"

#include <pthread.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "db/schema.h"
#include "exports/export_temps.h"
#include "importing/vault_folders.h"
#include "mirror/interrupted.h"
#include "platform/data_dir.h"
#include "proc_util/process.h"
#include "updater/install.h"
#include "updater/leftovers.h"

namespace app {
namespace {

// Children of an earlier core that ended without taking them along (one started by a build
// without the parent-death signal, or one that escaped it) would go on writing into the vault
// beside this run: they are ended. This core's own children carry its own marker, which the
// sweep leaves alone.
void end_leftover_processes() {
  if (std::size_t ended = proc_util::end_leftovers_of_earlier_runs()) {
    std::fprintf(stderr, "vantrel: ended %zu process(es) left running by an earlier run\n", ended);
  }
}

// The folders of a project deleted while something still wrote into them, temporaries that a
// killed export or mirror sync left in the user's folders, and what a killed swap of the update
// left beside the install; on a thread of their own, since a folder may lie on a slow disk.
void sweep_leftover_files(const std::filesystem::path& vault, const std::filesystem::path& db) {
  importing::sweep_folders_of_deleted_cases(vault, db);
  (void)exports::sweep_noted_export_folders(vault);
  (void)mirror::sweep_interrupted_syncs(vault);
  (void)updater::sweep_swap_leftovers(updater::resolve_target_app_bundle(),
                                      platform::pm_home_dir() / "updates");
}

// Runs `work` on a detached thread of this name; inline when no thread can be made.
template <class Work>
void detached(const char* name, Work work) {
  const auto guarded = [name, work = std::move(work)] {
    pthread_setname_np(pthread_self(), name);
    try {
      work();
    } catch (...) {
      // Nothing escapes the thread; what is left is met at the next start.
    }
  };
  try {
    std::thread(guarded).detach();
  } catch (...) {
    guarded();
  }
}

}  // namespace

StartupWork::StartupWork(Paths paths, BackgroundFold& folding)
    : paths_(std::move(paths)), folding_(folding), checked_future_(checked_.get_future().share()) {}

StartupWork::~StartupWork() { close(); }

void StartupWork::begin() {
  std::lock_guard lock(mu_);
  if (begun_ || closed_) return;
  begun_ = true;
  // The first command is answered only once the leftover processes are gone: the check waits for
  // them.
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> leftovers_ended = ended->get_future().share();
  detached("vt-leftovers", [ended] {
    struct Done {
      std::promise<void>& p;
      ~Done() { p.set_value(); }
    } done{*ended};
    end_leftover_processes();
  });
  detached("vt-export-tmp",
           [vault = paths_.vault, db = paths_.db] { sweep_leftover_files(vault, db); });
  // A database that cannot be created or migrated must not stop the core: each command's own
  // one-time check meets the problem again and reports it. Block texts the check leaves unfolded
  // are folded after it in the background, beside the commands.
  const auto check = [this, leftovers_ended] {
    try {
      (void)db::ensure_schema(paths_.db, paths_.vault);
      // Before the commands go on: a database they open next is followed after this one.
      folding_.follow(paths_.db);
    } catch (...) {
      // The commands go on all the same; each one's own check meets the database.
    }
    leftovers_ended.wait();
    checked_.set_value();
  };
  try {
    check_thread_ = std::thread([check] {
      pthread_setname_np(pthread_self(), "vt-schema");
      check();
    });
  } catch (...) {
    check();
  }
}

void StartupWork::wait_for_check() {
  begin();
  checked_future_.wait();
}

void StartupWork::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (!begun_) checked_.set_value();
  }
  if (check_thread_.joinable()) check_thread_.join();
}

}  // namespace app
