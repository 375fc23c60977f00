// Start-up discovery of the runtime, the vault, the interpreter, the database and the settings.
#include <system_error>
#include "common/text.h"

#include "platform/paths.h"
#include "platform/private_files.h"
#include "state/app_state.h"
#include "state/runtime_sync.h"
#include "state/settings_file.h"

namespace fs = std::filesystem;

namespace state {
namespace {

// The root exists only in builds that define VT_DEV_ROOT. Other builds get none, and discover_from
// then falls back to the working directory when there is no bundle.
std::optional<fs::path> recorded_dev_root() {
#ifdef VT_DEV_ROOT
  return fs::path(VT_DEV_ROOT);
#else
  return std::nullopt;
#endif
}

}  // namespace

std::unique_ptr<AppState> AppState::discover() {
  return discover_from(platform::executable_path(), recorded_dev_root());
}

// The vault is settled first because the default database path, the .venv lookup and the settings
// are all taken from it.
std::unique_ptr<AppState> AppState::discover_from(const std::optional<fs::path>& executable,
                                                  const std::optional<fs::path>& dev_root) {
  const std::optional<fs::path> resources = find_resource_dir(executable);

  fs::path vault;
  std::optional<fs::path> shipped_python;
  // A vault named by the environment wins over the bundle. The runtime is then not synced and
  // shipped_python stays empty, so the interpreter comes from the vault's .venv or is plain
  // "python3".
  if (auto v = platform::env_text("VANTREL_VAULT_ROOT")) {
    vault = *v;
  } else if (auto v = platform::env_text("PM_VAULT_ROOT")) {
    vault = *v;
  } else if (!resources) {
    std::error_code ec;
    // The recorded root counts only while it still holds core/schema.sql.
    if (dev_root && common::path_exists(*dev_root / "core" / "schema.sql")) {
      vault = *dev_root;
    } else if (fs::path cwd = fs::current_path(ec); !ec) {
      vault = cwd;
    } else {
      vault = ".";
    }
  } else {
    vault = platform::app_data_dir("Vantrel");
    (void)platform::make_private_dirs(vault / "out" / "vault");
    sync_runtime(*resources, vault);
    if (common::path_exists(*resources / "python" / "bin" / "python3"))
      shipped_python = *resources / "python" / "bin" / "python3";
    else if (common::path_exists(*resources / "python" / "python.exe"))
      shipped_python = *resources / "python" / "python.exe";
  }

  // The database has its own override. With only VANTREL_VAULT_ROOT=/v set, it is
  // /v/out/vault/vantrel.db.
  fs::path db;
  if (auto v = platform::env_text("VANTREL_DB_PATH"))
    db = *v;
  else if (auto v = platform::env_text("PM_DB_PATH"))
    db = *v;
  else
    db = vault / "out" / "vault" / "vantrel.db";

  fs::path python;
  if (shipped_python)
    python = *shipped_python;
  else if (common::path_exists(vault / ".venv" / "bin" / "python"))
    python = vault / ".venv" / "bin" / "python";
  else if (common::path_exists(vault / ".venv" / "Scripts" / "python.exe"))
    python = vault / ".venv" / "Scripts" / "python.exe";
  else
    python = "python3";

  // Load the settings before the next statement, which moves `vault` away.
  VlmSettings settings = load_settings(vault);
  return std::make_unique<AppState>(std::move(vault), std::move(db), std::move(python),
                                    std::move(settings));
}

}  // namespace state
