// Shared by the folder tests of the case store: an environment variable set for one test, and
// a vault with the full schema, one project and a home folder of its own.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "../support/scoped_env.h"
#include "db/schema.h"
#include "support/db_test_env.h"

namespace db_test {

// Writes `bytes` to `p` (making its folders) with the given modification time.
inline void put(const fs::path& p, const std::string& bytes, std::int64_t mtime = 1700000000) {
  write_file(p, bytes);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

using ::ScopedEnv;

// A vault with the full schema and the project "case_a"; HOME points at <temp>/home, and
// project folders go under <temp>/projects (beside the vault, never inside it).
struct FolderEnv {
  Vault vault;
  fs::path home = vault.dir.path() / "home";
  fs::path projects = vault.dir.path() / "projects";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv profile_env{"USERPROFILE", std::nullopt};

  FolderEnv() {
    fs::create_directories(home);
    fs::create_directories(projects);
    EXPECT_TRUE(db::ensure_schema(vault.db, vault.root).ok());
    auto c = open(vault.db);
    exec(c, "INSERT INTO cases (id, name) VALUES ('case_a', '课题甲')");
  }

  std::string column(const std::string& sql) {
    auto c = open(vault.db);
    return scalar(c, sql);
  }
  bool is_null(const std::string& sql) {
    auto c = open(vault.db);
    auto st = c.prepare(sql);
    if (!st.ok()) return false;
    auto r = st->step();
    return r.ok() && *r && st->column_is_null(0);
  }
};

}  // namespace db_test
