"""The check that a command's arguments travel by name finds a copy of one field into a local in
each way it is written, on one line or over several, and nothing else."""

import unittest

from check_args_unpacked import unpacked_fields


class UnpackedFieldsTest(unittest.TestCase):
    def test_copies_are_found_where_they_are_written(self):
        cases = [
            ("const std::string& case_id = args.case_id;", [(1, "case_id", "case_id")]),
            ("std::int64_t page = args.page_no;", [(1, "page", "page_no")]),
            ("auto level{args.level};", [(1, "level", "level")]),
            ("  auto moved = std::move(args.items);", [(1, "moved", "items")]),
            ("x();\n  const std::optional<std::string>& folder =\n      args.folder_key;",
             [(2, "folder", "folder_key")]),
            ("const std::vector<std::pair<int, int>>\n    ranges{args.ranges};", [(2, "ranges", "ranges")]),
            ("return args.case_id;", []),
            ("call(args.case_id, args.page);", []),
            ("const auto n = args.items.size();", []),
            ("if (x) {\n  y = args.z;\n}", []),
        ]
        for text, found in cases:
            with self.subTest(text=text):
                self.assertEqual(unpacked_fields(text), found)


if __name__ == "__main__":
    unittest.main()
