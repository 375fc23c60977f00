// A decision on a failure's kind compares it with the kind itself (`common::is_kind(e,
// db::DbErrorKind::kNoRows)`), never with its name written out, which a renamed kind would leave
// behind unnoticed. This reads every source file of the core and rejects each such comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The comparisons of a kind with a name written out in `source`, as "file:line".
std::vector<std::string> named_comparisons(const std::string& file, const std::string& source) {
  static const std::regex kCompared(
      R"((kind\.name|error_kind\(\))\s*[!=]=\s*"|"[^"\n]*"\s*[!=]=\s*[\w.\->()]*(kind\.name|error_kind\(\)))");
  std::vector<std::string> found;
  for (std::sregex_iterator it(source.begin(), source.end(), kCompared), end; it != end; ++it) {
    const auto at = static_cast<std::ptrdiff_t>(it->position());
    found.push_back(file + ":" +
                    std::to_string(1 + std::count(source.begin(), source.begin() + at, '\n')));
  }
  return found;
}

TEST(KindNames, no_source_file_of_the_core_decides_on_a_kind_by_its_name_written_out) {
  const fs::path root = fs::path(VT_SOURCE_DIR) / "src";
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto more =
        named_comparisons(fs::relative(entry.path(), root).generic_string(), text.str());
    found.insert(found.end(), more.begin(), more.end());
  }
  EXPECT_GT(files, 100u);
  std::string list;
  for (const auto& f : found) list += f + "\n";
  EXPECT_TRUE(found.empty()) << list;
}

TEST(KindNames, each_way_of_naming_a_kind_is_found) {
  struct Case {
    const char* source;
    std::size_t want;
  };
  const Case cases[] = {
      {"if (e.kind.name == \"db.no_rows\") return x;", 1},
      {"if (row.error_kind() != \"db.busy\") return x;", 1},
      {"if (\"db.no_rows\" == r.failure().kind.name) return x;", 1},
      {"if (common::is_kind(e, DbErrorKind::kNoRows)) return x;", 0},
      {"if (e.kind.name.empty()) return x;", 0},
      {"fields.emplace_back(\"cause\", failure.kind.name);", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(named_comparisons("x.cpp", c.source).size(), c.want) << c.source;
}

}  // namespace
