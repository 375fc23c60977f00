// The setup step and the menu-event handler, with a fake shell.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "common/json.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeApp;
using testing_support::TempDir;

// Reads the flag back from the settings file in the vault instead of asking the app, so the menu
// tests prove that the toggle was saved. A file without the key counts as false.
bool stored_advanced_mode(const fs::path& vault) {
  std::ifstream in(vault / ".vantrel.secret.json");
  return common::Json::parse(in).value("advanced_mode", false);
}

TEST(Startup, SetupTitlesTheWindowAndInstallsTheMenuFromTheSettings) {
  struct Case {
    const char* ui_lang;
    bool advanced;
    std::vector<std::string> calls;
  };
  // Each row pins two calls and their order: the title is set before the menu is installed, and
  // the install receives the advanced flag followed by the language.
  const Case cases[] = {
      {"en", true, {"title vANTREL", "install true en"}},
      {"zh", false, {"title vANTREL / Tamsard", "install false zh"}},
      {"ja", false, {"title vANTREL / Tamsard", "install false ja"}},
  };
  // What setup() hands the app may use it for the rest of the process: each app stays (held
  // where the leak checker sees it), and its folder is removed when the process ends.
  static std::vector<std::unique_ptr<TempDir>> dirs;
  // The vector is allocated and not deleted, so no FakeApp is destroyed at exit, while the static
  // `dirs` above is destroyed then and takes the folders with it.
  static auto* apps = new std::vector<std::unique_ptr<FakeApp>>();
  for (const auto& c : cases) {
    const auto& dir = dirs.emplace_back(std::make_unique<TempDir>());
    auto settings = state::VlmSettings::defaults();
    settings.ui_lang = c.ui_lang;
    settings.advanced_mode = c.advanced;
    const auto& app = apps->emplace_back(std::make_unique<FakeApp>(dir->path(), settings));
    app::setup(*app);
    EXPECT_EQ(app->calls(), c.calls) << c.ui_lang;
  }
}

TEST(Startup, MenuItemTogglesAdvancedModeSyncsTheMenuAndSendsTheEvent) {
  TempDir dir;
  FakeApp app(dir.path());
  app::on_menu_event(app, app::kToggleAdvancedModeId);
  EXPECT_TRUE(stored_advanced_mode(dir.path()));
  EXPECT_EQ(app.calls(),
            (std::vector<std::string>{"sync true zh", "emit advanced-mode-changed true"}));

  // Without clearing, the second comparison would also see the two calls of the first toggle.
  app.clear_calls();
  app::on_menu_event(app, app::kToggleAdvancedModeId);
  EXPECT_FALSE(stored_advanced_mode(dir.path()));
  EXPECT_EQ(app.calls(),
            (std::vector<std::string>{"sync false zh", "emit advanced-mode-changed false"}));
}

TEST(Startup, OtherMenuItemsAndFailedUpdatesDoNothing) {
  TempDir dir;
  FakeApp app(dir.path());
  // Differs from the real id only in its capital T, so the match has to be case-sensitive.
  app::on_menu_event(app, "Toggle_advanced_mode");
  app::on_menu_event(app, "quit");
  EXPECT_TRUE(app.calls().empty());
  EXPECT_FALSE(fs::exists(dir.path() / ".vantrel.secret.json"));

  // The vault path names a regular file, so no settings file can be created below it and the save
  // must fail.
  fs::path vault = dir.path() / "not-a-dir";
  std::ofstream(vault) << "x";
  FakeApp broken(vault);
  app::on_menu_event(broken, app::kToggleAdvancedModeId);
  EXPECT_TRUE(broken.calls().empty()) << "a failed save is dropped without menu sync or event";
}

}  // namespace
