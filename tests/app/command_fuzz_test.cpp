// Every command of the manifest (src/app/commands.json) meets hostile arguments, one call per
// command per shape: nesting past the bound (refused where the bridges read the body, before
// any command runs), nesting at the bound, oversized values, NUL characters inside paths and
// texts, blank and relative paths. The core must answer every call without crashing (this
// runs under the sanitizers too) and must never write to a path other than the one it checked:
// no file may appear where a NUL cut a path short, nor under a blank or relative name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/warm_python.h"
#include "app/dispatch.h"
#include "common/json.h"
#include "common/json_parse.h"
#include "db/schema.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using testing_support::Answer;
using testing_support::FakeApp;
using testing_support::TempDir;

struct Param {
  std::string key;
  std::string type;
};
struct Command {
  std::string name;
  std::vector<Param> params;
};

std::vector<Command> manifest() {
  std::ifstream in(fs::path(VT_SOURCE_DIR) / "src" / "app" / "commands.json");
  const Json doc = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  std::vector<Command> out;
  for (const auto& c : doc.at("commands")) {
    Command cmd{c.at("name").get<std::string>(), {}};
    for (const auto& p : c.at("params"))
      cmd.params.push_back({p.at("key").get<std::string>(), p.at("type").get<std::string>()});
    out.push_back(std::move(cmd));
  }
  return out;
}

// A value nested `depth` levels deep: arrays, or objects under "a".
std::string nested_text(std::size_t depth, bool objects) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
  s += "1";
  for (std::size_t i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// Record fields that name places or carry free text, set to `v` in a record of any type.
Json record_with(const Json& v) {
  Json r = Json::object();
  for (const char* k : {"case_id",    "doc_id",     "page_id",    "deliverable_id",   "output_path",
                        "target_dir", "input_path", "source_dir", "pdf_path",         "path",
                        "text",       "query",      "mode",       "format",           "report",
                        "name",       "title",      "message",    "content_markdown", "instruction",
                        "base_url",   "url"})
    r[k] = v;
  for (const char* k : {"paths", "items", "custom_folders", "segments", "messages", "doc_ids"})
    r[k] = Json::array({v});
  return r;
}

enum class ShapeKind { kDeep, kAtBound, kOversized, kNul, kBlank, kRelative };

struct Shape {
  std::string name;
  ShapeKind kind;
};

// The argument object of `cmd` in `shape`, as the text the page would send, and the text of each
// value by its key. `sandbox` is where every path points.
struct ArgumentsText {
  std::string text;
  std::vector<std::pair<std::string, std::string>> values;
};

ArgumentsText arguments_text(const Command& cmd, ShapeKind kind, const fs::path& sandbox) {
  // Far past any id, name or path a command takes (the bridge's per-command body limits are
  // tested with the bridge). Kept to 64 KiB while a search still costs time in the query's length.
  const std::string big(64 << 10, 'x');
  auto text_value = [&](const std::string& key) -> Json {
    switch (kind) {
      case ShapeKind::kOversized:
        return big;
      case ShapeKind::kNul:
        return (sandbox / (key + ".out")).string() + std::string("\0.txt", 5);
      case ShapeKind::kBlank:
        return "   ";
      case ShapeKind::kRelative:
        return "rel_" + key + ".out";
      default:
        return "x";
    }
  };
  // Objects are spliced in as text, so a value deeper than the parser allows can be sent.
  std::string out = "{";
  std::vector<std::pair<std::string, std::string>> values;
  auto add = [&](const std::string& key, const std::string& value_text) {
    if (!values.empty()) out += ",";
    out += Json(key).dump() + ":" + value_text;
    values.emplace_back(key, value_text);
  };
  for (const Param& p : cmd.params) {
    const std::string& t = p.type;
    const bool structured =
        t == "json" || t == "json?" || t == "list" || t == "list?" || t.rfind("record", 0) == 0;
    if (structured && kind == ShapeKind::kDeep) {
      add(p.key, nested_text(100000, false));
    } else if (structured && kind == ShapeKind::kAtBound) {
      // The argument object is the first level.
      const bool list = t.rfind("records:", 0) == 0;
      add(p.key, list ? "[" + nested_text(common::kMaxJsonDepth - 2, true) + "]"
                      : nested_text(common::kMaxJsonDepth - 1, true));
    } else if (structured && kind == ShapeKind::kOversized) {
      // The same for every key: written once (about 2 MB of text).
      static const std::string record = [&] {
        Json v = record_with(big);
        v["many"] = Json::array();
        for (int i = 0; i < 10000; ++i) v["many"].push_back(i);
        return v.dump();
      }();
      add(p.key, t.rfind("records:", 0) == 0 ? "[" + record + "]" : record);
    } else if (structured) {
      Json v = record_with(text_value(p.key));
      add(p.key, t.rfind("records:", 0) == 0 ? Json::array({v}).dump() : v.dump());
    } else if ((t == "text" || t == "text?" || t == "id" || t == "id?" || t == "texts") &&
               kind == ShapeKind::kOversized) {
      static const std::string big_text = Json(big).dump();
      add(p.key, t == "texts" ? "[" + big_text + "," + big_text + "]" : big_text);
    } else if (t == "text" || t == "text?" || t == "id" || t == "id?") {
      add(p.key, text_value(p.key).dump());
    } else if (t == "texts") {
      add(p.key, Json::array({text_value(p.key), text_value(p.key)}).dump());
    } else if (t == "bool" || t == "bool?") {
      add(p.key, "false");  // never a listening server open to the network
    } else if (t == "i64" || t == "i64?" || t == "page" || t == "page?") {
      add(p.key, kind == ShapeKind::kOversized
                     ? std::to_string(std::numeric_limits<std::int64_t>::max())
                     : "1");
    } else if (t == "u32" || t == "u32?") {
      add(p.key, kind == ShapeKind::kOversized
                     ? std::to_string(std::numeric_limits<std::uint32_t>::max())
                     : "1");
    } else if (t == "u16" || t == "u16?") {
      add(p.key, "1");  // a port no server may take
    } else {
      ADD_FAILURE() << cmd.name << ": unknown parameter type " << t;
    }
  }
  // A command without structured arguments still gets the deep value, under a key it ignores.
  if (kind == ShapeKind::kDeep) add("extra", nested_text(100000, true));
  return {out + "}", std::move(values)};
}

// The object the bridges read from `a.text`. The oversized values are the same texts call after
// call: each distinct one is read once and copied (reading the megabytes of every call again took
// most of this test's time under the sanitizer); the whole text passed the bridges' bound already,
// and its keys are distinct, so the object is the one a read of the whole text makes.
Json read_arguments(const ArgumentsText& a, ShapeKind kind) {
  if (kind != ShapeKind::kOversized) return common::try_parse_json(a.text);
  static std::map<std::string, Json> read;
  Json out = Json::object();
  for (const auto& [key, text] : a.values) {
    auto it = read.find(text);
    if (it == read.end()) it = read.emplace(text, common::try_parse_json(text)).first;
    if (it->second.is_discarded() || out.contains(key)) return Json(Json::value_t::discarded);
    out[key] = it->second;
  }
  return out;
}

// Every file and folder under `root`, by relative path.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    out.insert(fs::relative(it->path(), root, ec).string());
  return out;
}

// Names a blank or relative path would have left in a folder.
std::vector<std::string> stray_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.rfind("rel_", 0) == 0 || n.find_first_not_of(' ') == std::string::npos) out.push_back(n);
  }
  return out;
}

TEST(CommandFuzz, EveryCommandSurvivesHostileArgumentsAndWritesNowhereUnchecked) {
  // Nothing may reach a real gateway: the maker services go to a closed local port.
  setenv("VANTREL_GATEWAY_BASE", "http://127.0.0.1:9", 1);
  for (const char* v : {"PM_API_BASE_URL", "PM_CN_API_BASE_URL", "http_proxy", "https_proxy",
                        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(v);
  TempDir vault_dir;
  TempDir sandbox_dir;
  const fs::path vault = vault_dir.path();
  const fs::path sandbox = sandbox_dir.path();
  // The stand-in is copied in as start-up does; its children run in the vault.
  for (const char* part : {"core", "engines"})
    fs::copy(fs::path(VT_SOURCE_DIR) / "runtime" / part, vault / part, fs::copy_options::recursive);
  // The sidecar calls (a few hundred) are served by a warm interpreter: each still a child the
  // core starts, feeds and waits for, running the vault's sidecar in a fresh process.
  TempDir warm_dir;
  test_support::WarmPython warm(vault, warm_dir.path());
  // Kept for the whole program: jobs a command started may still run after the test.
  static FakeApp* app = new FakeApp(vault);
  ASSERT_TRUE(db::ensure_schema(app->app_state().get_db_path(), vault).ok());

  const std::vector<Shape> shapes = {
      {"deep", ShapeKind::kDeep},           {"at_bound", ShapeKind::kAtBound},
      {"oversized", ShapeKind::kOversized}, {"nul", ShapeKind::kNul},
      {"blank", ShapeKind::kBlank},         {"relative", ShapeKind::kRelative},
  };
  const std::vector<Command> commands = manifest();
  ASSERT_EQ(commands.size(), app::command_names().size());
  const fs::path cwd = fs::current_path();
  std::size_t calls = 0, refused_at_the_bridge = 0;
  const auto started = std::chrono::steady_clock::now();
  for (const Command& cmd : commands) {
    SCOPED_TRACE(cmd.name);
    const auto command_started = std::chrono::steady_clock::now();
    // An asynchronous command's calls all go out at once and run side by side, as the page's
    // may; a synchronous one answers before the next is sent.
    std::vector<std::pair<const Shape*, testing_support::ReplyProbe>> sent;
    for (const Shape& shape : shapes) {
      const ArgumentsText text = arguments_text(cmd, shape.kind, sandbox);
      // What the window's bridge and the browser bridge do with a body: one reader, one bound.
      if (common::json_nesting_fault(text.text)) {
        EXPECT_EQ(shape.kind, ShapeKind::kDeep) << shape.name;
        ++refused_at_the_bridge;
        continue;
      }
      ASSERT_NE(shape.kind, ShapeKind::kDeep) << "a body past the bound was read";
      Json args = read_arguments(text, shape.kind);
      ASSERT_FALSE(args.is_discarded()) << shape.name;
      sent.emplace_back(&shape, testing_support::ReplyProbe());
      ASSERT_TRUE(app::dispatch(*app, cmd.name, std::move(args), sent.back().second.reply()));
      ++calls;
    }
    std::string answers;
    for (auto& [shape, probe] : sent) {
      const Answer a = probe.wait(std::chrono::seconds(60));
      EXPECT_TRUE(a.answered) << shape->name << " was never answered";
      answers += shape->name + ": " + a.text.substr(0, 120) + "\n";
    }
    if (const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - command_started);
        ms > std::chrono::seconds(2))
      std::cout << "[ fuzz ] " << cmd.name << " took " << ms.count() << " ms\n";
    // A NUL never cuts a path short: nothing at all appears in the sandbox.
    EXPECT_EQ(tree(sandbox), std::set<std::string>{}) << answers;
    for (const auto& e : fs::directory_iterator(sandbox)) fs::remove_all(e.path());
    // Nothing is written under a blank or relative name, in the vault or the working folder.
    for (const fs::path& where : {vault, cwd, vault / "core", vault / "out"}) {
      EXPECT_EQ(stray_names(where), std::vector<std::string>{}) << where << "\n" << answers;
      for (const std::string& n : stray_names(where)) fs::remove_all(where / n);
    }
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(refused_at_the_bridge, commands.size());
  EXPECT_EQ(calls, commands.size() * (shapes.size() - 1));
  std::cout << "[ fuzz ] " << commands.size() << " commands, " << calls << " calls, "
            << refused_at_the_bridge << " refused at the bridge, "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

}  // namespace
