// Libraries opened on first use: a present function is found and callable; a missing library or
// function gives null and says which.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SharedLibrary, finds_a_function_of_a_present_library) {
  platform::SharedLibrary libc("libc.so.6");
  auto* length = libc.function<std::size_t(const char*)>("strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  std::size_t (*bound)(const char*) = nullptr;
  libc.bind(bound, "strlen");
  EXPECT_EQ(bound, length);
  EXPECT_EQ(libc.error(), "");
}

TEST(SharedLibrary, a_missing_library_or_function_is_null_and_named) {
  platform::SharedLibrary absent("libvantrel-absent.so.9");
  EXPECT_EQ(absent.function<void()>("anything"), nullptr);
  EXPECT_NE(absent.error().find("libvantrel-absent.so.9"), std::string::npos) << absent.error();

  platform::SharedLibrary libc("libc.so.6");
  EXPECT_EQ(libc.function<void()>("no_such_function_here"), nullptr);
  EXPECT_NE(libc.error().find("no_such_function_here"), std::string::npos) << libc.error();
}
