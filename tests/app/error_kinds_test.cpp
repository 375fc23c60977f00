// Every kind of every error enum of the core (the generated lists) is in the table the interface
// words, tests/data/error_kinds.json, so a kind added to any enum is worded in zh, en and ja.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../support/error_kinds_table.h"

namespace {

TEST(ErrorKinds, every_kind_of_every_error_enum_is_in_the_table_the_interface_words) {
  const auto table = error_kinds_table();
  // The page's sign of a core older than itself (core/optionalCommands.ts), never worded.
  const std::set<std::string> unworded = {"shell.command_not_found"};
  std::size_t enums = 0;
  error_kinds::for_each_enum([&](auto all) {
    using All = decltype(all);
    ++enums;
    std::set<std::string> names;
    for (auto kind : All::kKinds) {
      const std::string name(error_kind_name(kind));
      EXPECT_TRUE(names.insert(name).second) << All::kEnum << ": two kinds are named " << name;
      if (unworded.count(name) == 0) {
        EXPECT_TRUE(table.count(name)) << name << " (" << All::kEnum << ") is not in the table";
      }
    }
  });
  EXPECT_EQ(enums, error_kinds::kEnumCount);
  EXPECT_GE(enums, 40u);  // the lists were read from the headers at all
}

}  // namespace
