#!/usr/bin/env python3
"""Values travel by name: finds, in the headers under a source folder, the function declarations
with more than three parameters of the same type in a row, and, in every source file, the
std::nullopt passed by position to a call or a brace-initialised record (`f(a, std::nullopt)`,
`Rec{a, std::nullopt, b}`); a default argument, a return and a designated field
(`.field = std::nullopt`) are named and pass.

A type is compared as written, without its qualifiers (`const std::string&` and `std::string` are
one type), as clang-tidy's bugprone-easily-swappable-parameters compares them with QualifiersMix
off and no implicit conversions. Over the whole tree that check takes a quarter of an hour on two
cores; this reads the text in a second.

usage: check_named_parameters.py SRC_DIR [--allow FILE]
  FILE: lines "path:function" (a run of parameters) or "path:nullopt:N" (N positional
  std::nullopts in that file) that are let pass for now; each names one known offender. A line
  that no longer matches anything is reported too, so that the list only shrinks.
Prints each offender as path:line: what; exits 1 when there is one.
"""
import os
import re
import sys

MAX_RUN = 3

# Words that start no function declaration worth reading.
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype",
                 "static_assert", "catch", "noexcept", "requires", "operator"}


def strip_comments_and_strings(text):
    """The text with comments, string and character literals blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_top(text, sep=","):
    """`text` split at `sep` outside (), <>, [] and {}."""
    parts, depth, cur = [], 0, []
    for c in text:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == sep and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    parts.append("".join(cur))
    return parts


def parameter_type(param):
    """The type of one declared parameter, without qualifiers, name and default; None for `...`
    or an empty list."""
    p = split_top(param, "=")[0].strip()
    if not p or p == "void" or p == "...":
        return None
    p = re.sub(r"\b(const|volatile)\b", " ", p)
    p = re.sub(r"\s+", " ", p).strip()
    # The name is the last word, unless the parameter is only a type (`int`, `std::string&`).
    m = re.match(r"^(.*?[\w>\]&*\s])\s*\b([A-Za-z_]\w*)\s*((?:\[[^\]]*\])*)$", p)
    if m and m.group(1).strip() and not m.group(1).strip().endswith("::"):
        p = m.group(1) + m.group(3)
    return re.sub(r"\s+", "", p.replace("&", ""))


def find_close(text, i, open_c="(", close_c=")"):
    depth = 0
    for j in range(i, len(text)):
        if text[j] == open_c:
            depth += 1
        elif text[j] == close_c:
            depth -= 1
            if depth == 0:
                return j
    return -1


DECL_START = re.compile(r"([A-Za-z_~][\w:~]*)\s*\(")


def long_runs(path, text):
    """(line, function, type, run length) of each run of more than MAX_RUN parameters of one
    type in a function declared in `text`."""
    found = []
    for m in DECL_START.finditer(text):
        name = m.group(1).split("::")[-1]
        if name in NOT_FUNCTIONS or name.startswith("operator"):
            continue
        # A declaration's name follows a type (or starts a constructor): the word before it is a
        # type or a keyword, never an operator or an opening bracket of an expression.
        before = text[:m.start()].rstrip()
        if re.search(r"\b(public|private|protected)\s*:$", before):
            before = "{"  # the first member after an access label
        if not before or before[-1] in "=(,!?:+-/%|^" and not before.endswith("::"):
            continue
        if before.endswith("return") or before.endswith("."):
            continue
        open_at = m.end() - 1
        close_at = find_close(text, open_at)
        if close_at < 0:
            continue
        after = text[close_at + 1:close_at + 200].lstrip()
        # A declaration ends its parameter list with `;`, `{`, `const`, `override`, `->`, `= 0`,
        # `noexcept` or `:` (a constructor's initialisers); a call goes on as an expression.
        if not re.match(r"(;|\{|const\b|override\b|final\b|noexcept\b|->|=\s*(0|default|delete)\b|:[^:])",
                        after):
            continue
        params = split_top(text[open_at + 1:close_at])
        # A call's arguments have no types: a declaration has at least one parameter that reads
        # as `type name` (or as one type).
        types = [parameter_type(p) for p in params]
        if any(t is None for t in types) and len(types) > 1:
            continue
        run_type, run = None, 0
        for t, p in zip(types, params):
            if t is not None and t == run_type:
                run += 1
            else:
                if run > MAX_RUN:
                    found.append((text.count("\n", 0, m.start()) + 1, name, run_type, run))
                run_type, run = t, 1
            # A parameter of a call (an expression) is no declaration: give up on this one.
            if t is not None and not re.search(r"[A-Za-z_]", p):
                run_type, run = None, 0
        if run > MAX_RUN:
            found.append((text.count("\n", 0, m.start()) + 1, name, run_type, run))
    return found


def positional_nullopts(text):
    """Line numbers of each std::nullopt passed by position."""
    lines = []
    for m in re.finditer(r"std::nullopt\b", text):
        before = text[:m.start()].rstrip()
        after = text[m.end():].lstrip()
        if not before or before[-1] not in "({," or not after or after[0] not in ",)}":
            continue
        if before.endswith("return"):
            continue
        lines.append(text.count("\n", 0, m.start()) + 1)
    return lines


def source_texts(src):
    """(path, path relative to the folder above `src`, text with comments and strings blanked) of
    each .h and .cpp file under `src`."""
    root = os.path.dirname(os.path.abspath(src))
    for dirpath, _, files in os.walk(src):
        for fname in sorted(files):
            if not fname.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, fname)
            with open(path, encoding="utf-8") as f:
                text = strip_comments_and_strings(f.read())
            yield path, os.path.relpath(path, root), text


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[1]
    allow_path = argv[3] if len(argv) > 3 and argv[2] == "--allow" else None
    allowed = set()
    if allow_path:
        with open(allow_path, encoding="utf-8") as f:
            allowed = {ln.strip() for ln in f if ln.strip() and not ln.startswith("#")}
    seen, problems = set(), []
    for path, rel, text in source_texts(src):
        if path.endswith(".h"):
            for line, name, typ, run in long_runs(path, text):
                key = f"{rel}:{name}"
                if key in allowed:
                    seen.add(key)
                    continue
                problems.append(f"{rel}:{line}: {name}() takes {run} parameters of type "
                                f"{typ} in a row: pass a struct of named fields")
        nullopts = positional_nullopts(text)
        if nullopts:
            key = f"{rel}:nullopt:{len(nullopts)}"
            if key in allowed:
                seen.add(key)
                continue
            for line in nullopts:
                problems.append(f"{rel}:{line}: std::nullopt passed by position: name the "
                                f"field (designated initialiser or an options struct)")
    for key in sorted(allowed - seen):
        problems.append(f"{allow_path}: '{key}' matches nothing now: take it off the list")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
