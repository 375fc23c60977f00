"""The lists of the error enums' kinds: read from a header as the compiler reads the enum."""

import os
import tempfile
import unittest

import gen_error_kinds as gen

HEADER = """#pragma once
namespace outer::inner {

// Not this one: no error_kind_name names it.
enum class Other { kA, kB };

enum class ThingError : int {
  kFirst,   // a comment, with a comma
  /* kNotAKind, */ kSecond = 4,
  kThird,
};
std::string_view error_kind_name(ThingError kind);

}  // namespace outer::inner

namespace top {
enum class TopError { kOnly };
std::string_view error_kind_name(TopError);
}  // namespace top
"""


class GenErrorKindsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(self.dir.name, "mod"))

    def tearDown(self):
        self.dir.cleanup()

    def write(self, text):
        with open(os.path.join(self.dir.name, "mod", "things.h"), "w", encoding="utf-8") as f:
            f.write(text)

    def test_the_kinds_of_each_named_enum_in_order_with_its_namespace(self):
        self.write(HEADER)
        self.assertEqual(gen.find_enums(self.dir.name), [
            ("mod/things.h", "outer::inner::ThingError", ["kFirst", "kSecond", "kThird"]),
            ("mod/things.h", "top::TopError", ["kOnly"]),
        ])
        text = gen.generate(gen.find_enums(self.dir.name))
        self.assertIn('#include "mod/things.h"', text)
        self.assertIn("      outer::inner::ThingError::kSecond,", text)
        self.assertIn("inline constexpr std::size_t kEnumCount = 2;", text)

    def test_a_named_enum_that_is_not_in_its_header_is_refused(self):
        self.write("namespace a {\nstd::string_view error_kind_name(Gone kind);\n}  // namespace a\n")
        with self.assertRaises(gen.GenError):
            gen.find_enums(self.dir.name)


if __name__ == "__main__":
    unittest.main()
