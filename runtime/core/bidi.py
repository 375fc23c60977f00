"""Logical order of a line of mixed-direction text given in the order it is drawn.

A PDF draws a line from left to right on the page; a line of Arabic, Persian or Hebrew is read
from right to left, with numbers and runs of Latin (code, names) inside it read from left to
right. `visual_to_logical` finds the order a reader reads such a line in, with the resolution
rules of the Unicode bidirectional algorithm:

- every character takes its bidirectional type (`unicodedata.bidirectional`);
- the weak types are resolved: a non-spacing mark takes the type of the character it follows;
  European digits after Arabic letters are Arabic numbers; a single separator between two
  numbers of one kind, and terminators (%, currency) beside European digits, join the number;
  European digits after Latin letters are left to right; other separators are neutral;
- paired brackets take the direction of the strong text inside them (or the line's);
- a run of neutrals (spaces, punctuation) between two strong runs of one direction takes that
  direction (digits count as right to left), any other the line's direction;
- levels follow: the line's own direction is level 0 (left to right) or 1 (right to left),
  text of the other direction one above, numbers in right-to-left text two above a left-to-right
  line, and the line is reordered by reversing every run at or above each odd level, from the
  highest down; brackets at an odd level are drawn mirrored and are turned back.

The reordering is its own inverse once every character has its level, so the same reversal
turns the drawn order into the logical order. The rules for digits look back along the line for the
letters before them; in the drawn order they look to the left, as a left-to-right run is read: a
number drawn to the right of a Latin word goes on with its run ("TeX Live 2020"), one drawn to
its left in a right-to-left line is read after it. The other rules that look back (a mark after
its letter, the text before a bracket) look the way the line is read.

One thing the drawn text says that the plain characters do not: a word the PDF draws with Latin
letters and no right-to-left ones was set left to right as one piece (a TeX command such as
`\\section`, a file name), and its punctuation stays with it, so its characters take the type
of a Latin letter, all but the marks that end a sentence at its ends.
"""

import unicodedata

# Paired brackets: opening to closing. Their mirrored forms are drawn at an odd level.
BRACKETS = {"(": ")", "[": "]", "{": "}", "<": ">", "«": "»", "‹": "›", "⁅": "⁆", "〈": "〉", "（": "）", "［": "］",
            "｛": "｝"}
MIRRORED = {**BRACKETS, **{v: k for k, v in BRACKETS.items()}}

# Bracket pairs resolved in one line at most (each looks along the line once).
MAX_PAIRS = 256

_STRONG_R = ("R", "AL")
_NEUTRAL = ("B", "S", "WS", "ON", "BN", "LRI", "RLI", "FSI", "PDI")


def char_type(ch):
    return unicodedata.bidirectional(ch) or "L"


# Marks that end or part sentences: at the edge of a word set left to right they belong to the
# sentence around it ("... XeLaTeX." in a right-to-left line), not to the word.
SENTENCE_MARKS = ".,:;!?…،؛؟"


def _word_types(word):
    """The types of a drawn word's characters. A word with Latin letters and no right-to-left
    ones was set left to right as one piece: its characters are left to right, except the
    sentence marks at its ends."""
    types = [char_type(c) for c in word]
    if "L" not in types or any(t in _STRONG_R for t in types):
        return types
    lead = len(word) - len(word.lstrip(SENTENCE_MARKS))
    trail = len(word) - len(word.rstrip(SENTENCE_MARKS))
    return types[:lead] + ["L"] * (len(word) - lead - trail) + types[len(word) - trail:]


def resolve_levels(chars, types, rtl, drawn=False):
    """The embedding level of each character of one line: `chars` and their bidirectional
    `types` in logical order, or in the order they are drawn (`drawn`, left to right on the
    page). Returns a list of ints."""
    n = len(types)
    base = 1 if rtl else 0
    e = "R" if rtl else "L"
    t = list(types)
    # "Back" along the line: where the reader came from.
    back = 1 if (rtl and drawn) else -1

    def prev_indices(i):
        return range(i + 1, n) if back == 1 else range(i - 1, -1, -1)

    # W1: a non-spacing mark takes the type of the character before it.
    order = range(n - 1, -1, -1) if back == 1 else range(n)
    last = e
    for i in order:
        if t[i] == "NSM":
            t[i] = last
        else:
            last = t[i]
    # W2: European digits after Arabic letters are Arabic numbers; W3: Arabic letters are R.
    # The rules for digits look back along the line for the letters before them; drawn, they
    # look left: a number goes on with the word it is drawn to the right of.
    last = e
    for i in range(n):
        if t[i] in ("L", "R", "AL"):
            last = t[i]
        elif t[i] == "EN" and last == "AL":
            t[i] = "AN"
    t = ["R" if x == "AL" else x for x in t]
    # W4: one separator between two numbers of one kind joins them.
    for i in range(1, n - 1):
        if t[i] == "ES" and t[i - 1] == t[i + 1] == "EN":
            t[i] = "EN"
        elif t[i] == "CS" and t[i - 1] == t[i + 1] and t[i - 1] in ("EN", "AN"):
            t[i] = t[i - 1]
    # W5: terminators beside European digits join them.
    i = 0
    while i < n:
        if t[i] == "ET":
            j = i
            while j < n and t[j] == "ET":
                j += 1
            if (i > 0 and t[i - 1] == "EN") or (j < n and t[j] == "EN"):
                t[i:j] = ["EN"] * (j - i)
            i = j
        else:
            i += 1
    # W6: other separators and terminators are neutral.
    t = ["ON" if x in ("ES", "ET", "CS") else x for x in t]
    # W7: European digits after Latin letters are left to right.
    last = e
    for i in range(n):
        if t[i] in ("L", "R"):
            last = t[i]
        elif t[i] == "EN" and last == "L":
            t[i] = "L"

    def strong_dir(x):
        return "L" if x == "L" else "R" if x in ("R", "EN", "AN") else None

    # N0: paired brackets.
    pairs = []
    stack = []
    for i, c in enumerate(chars):
        if c in BRACKETS and types[i] == "ON":
            if len(stack) >= 63:
                break
            stack.append((BRACKETS[c], i))
        elif c in MIRRORED and t[i] == "ON":
            for k in range(len(stack) - 1, -1, -1):
                if stack[k][0] == c:
                    pairs.append((stack[k][1], i))
                    del stack[k:]
                    break
    # Pairs nest at most 63 deep (as the algorithm bounds them) and at most MAX_PAIRS are
    # resolved in a line; brackets beyond are neutrals like any other.
    for a, b in sorted(pairs)[:MAX_PAIRS]:
        inside = {strong_dir(t[j]) for j in range(a + 1, b)} - {None}
        if not inside:
            continue
        if e in inside:
            d = e
        else:
            other = inside.pop()
            before = e
            for j in prev_indices(a if back == -1 else b):
                if strong_dir(t[j]):
                    before = strong_dir(t[j])
                    break
            d = other if before == other else e
        t[a] = t[b] = d
    # N1/N2: runs of neutrals.
    i = 0
    while i < n:
        if t[i] in _NEUTRAL:
            j = i
            while j < n and t[j] in _NEUTRAL:
                j += 1
            left = strong_dir(t[i - 1]) if i > 0 else e
            right = strong_dir(t[j]) if j < n else e
            d = left if left == right else e
            t[i:j] = [d] * (j - i)
            i = j
        else:
            i += 1
    # I1/I2: levels.
    levels = []
    for x in t:
        if base == 0:
            levels.append(1 if x == "R" else 2 if x in ("AN", "EN") else 0)
        else:
            levels.append(2 if x in ("L", "EN", "AN") else 1)
    return levels


def reorder(chars, levels):
    """Rule L2: from the highest level down to the lowest odd one, reverse every run of
    characters at that level or above. Applied to the logical order it gives the drawn order,
    and to the drawn order the logical one."""
    chars = list(chars)
    levels = list(levels)
    if not levels:
        return chars
    lowest_odd = min(l for l in levels) | 1
    for k in range(max(levels), lowest_odd - 1, -1):
        i = 0
        n = len(chars)
        while i < n:
            if levels[i] >= k:
                j = i
                while j < n and levels[j] >= k:
                    j += 1
                chars[i:j] = chars[i:j][::-1]
                levels[i:j] = levels[i:j][::-1]
                i = j
            else:
                i += 1
    return chars


def visual_to_logical(words, rtl):
    """The text of a line in reading order from its words as drawn, left to right on the page,
    each word's characters in the order they are drawn; `rtl` when the line is read right to
    left. Words are joined by one space."""
    chars = list(" ".join(words))
    types = []
    for k, w in enumerate(words):
        if k:
            types.append("WS")
        types.extend(_word_types(w))
    levels = resolve_levels(chars, types, rtl, drawn=True)
    out = reorder(list(zip(chars, levels)), levels)
    return "".join(MIRRORED.get(c, c) if l % 2 else c for c, l in out)
