#!/usr/bin/env python3
"""A command's arguments travel by name: finds, in every source file under a source folder, a
declaration that copies one field of a handler's arguments into a local (`const std::string& case_id =
args.case_id;`, `std::int64_t page = args.page_no;`, `auto level{args.level};`, also written over
several lines), which then goes on by position. The struct (or `args.field` at the call) goes to
where the value is used instead.

Comments and string literals are not read.

usage: check_args_unpacked.py SRC_DIR
Prints each offender as path:line: what; exits 1 when there is one.
"""
import re
import sys

from check_named_parameters import source_texts

# Words that may stand where a declaration's type would, and declare nothing.
NOT_TYPES = {"return", "else", "case", "delete", "throw", "co_return", "co_yield", "goto"}

# At a line's start: [const|static|constexpr …] TYPE [&|*|&&] NAME (= | { | () [std::move(]
# args.FIELD [)] [} | )] ; with any white space, line ends included, between the words.
UNPACK = re.compile(
    r"^[ \t]*(?:(?:const|static|constexpr|volatile)\s+)*"
    r"(?P<type>[A-Za-z_][\w:]*(?:<[^;{}]*>)?)\s*(?:[&*]+\s*|\s+)"
    r"(?P<name>\w+)\s*(?:=\s*|\{\s*|\(\s*)(?:std::move\(\s*)?"
    r"args\.(?P<field>\w+)\s*\)?\s*[})]?\s*;", re.M)


def unpacked_fields(text):
    """(line, local, field) for each declaration of `text` that copies an args field into a local;
    the line is the local's."""
    found = []
    for m in UNPACK.finditer(text):
        if m.group("type") not in NOT_TYPES:
            found.append((text.count("\n", 0, m.start("name")) + 1, m.group("name"), m.group("field")))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[1]
    problems = []
    for _, rel, text in source_texts(src):
        for line, local, field in unpacked_fields(text):
            problems.append(f"{rel}:{line}: '{local}' copies args.{field} into a local: "
                            f"use args.{field} where it is needed, or pass the struct")
    for p in sorted(problems):
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
