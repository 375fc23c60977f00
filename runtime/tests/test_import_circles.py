"""No module of the stand-in imports, through others, a module that imports it (imports inside
functions count too): what two modules share sits in the lower one."""

import os
import re
import unittest

CORE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "core")
FROM_CORE = re.compile(r"^\s*from core(?:\.(\w+))? import ([\w, ()\\\n]+?)(?:#.*)?$", re.M)
IMPORT_CORE = re.compile(r"^\s*import core\.(\w+)", re.M)


def imports_of(text, modules):
    """The modules of the stand-in a module's text imports."""
    out = set()
    for m in FROM_CORE.finditer(text):
        if m.group(1):
            out.add(m.group(1))
        else:
            out.update(n for n in re.split(r"[\s,()\\]+", m.group(2)) if n)
    out.update(IMPORT_CORE.findall(text))
    return {n for n in out if n in modules}


def circles(edges):
    """Each strongly connected set of more than one module (Tarjan), sorted."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return sorted(found)


class ImportCirclesTest(unittest.TestCase):
    def test_the_stand_ins_modules_import_one_another_without_a_circle(self):
        modules = {f[:-3] for f in os.listdir(CORE) if f.endswith(".py")}
        edges = {}
        for name in modules:
            with open(os.path.join(CORE, name + ".py"), encoding="utf-8") as f:
                edges[name] = imports_of(f.read(), modules) - {name}
        self.assertGreater(len(modules), 50)
        self.assertEqual(circles(edges), [])

    def test_a_circle_through_an_import_inside_a_function_is_found(self):
        modules = {"search", "vector_cache", "matchtext"}
        search = "from core import matchtext, vector_cache\n"
        cache = "def scan():\n    from core.search import kept_score\n"
        edges = {"search": imports_of(search, modules), "vector_cache": imports_of(cache, modules),
                 "matchtext": set()}
        self.assertEqual(circles(edges), [["search", "vector_cache"]])


if __name__ == "__main__":
    unittest.main()
