"""A document's pages read together at import (page_body.settle_document): what comes back at the
same edge and place of other pages is a running head or foot, a page number goes with the page's
place in the document, a head set in the paragraph below it is taken out of it, and the rest of
a note at a page's foot is a note only after a page with notes."""

import unittest

from core import page_body


def block(text, kind="paragraph", box=(0.1, 0.5, 0.9, 0.55), hint=None):
    out = {"block_index": 0, "section_key": "verbatim_text", "block_type": kind, "content_text": text,
           "content_markdown": None, "bbox": list(box)}
    if hint:
        out["layout_hint"] = hint
    return out


TOP, FOOT = (0.1, 0.05, 0.6, 0.07), (0.45, 0.93, 0.55, 0.95)


def page(n, printed, body, head=True, glued=False, notes=()):
    blocks = []
    if head and glued:  # the layout set the head in the paragraph below it
        line = block("Law and Letters", box=TOP)
        rest = block(body)
        blocks.append(block("Law and Letters " + body, box=(0.1, 0.05, 0.9, 0.55),
                            hint={"edge": "top", "line": line, "rest": rest}))
    else:
        if head:
            blocks.append(block("Law and Letters", box=TOP, hint={"edge": "top"}))
        blocks.append(block(body))
    blocks += [block(text, "footnote", hint=hint) for text, hint in notes]
    blocks.append(block(printed, box=FOOT, hint={"edge": "bottom"}))
    return {"page": n, "printed_page_label": str(n), "height": 0, "blocks": blocks}


class SettleDocumentTest(unittest.TestCase):
    def test_heads_numbers_and_notes_of_a_document(self):
        pages = [page(1, "xi", "A title page without a head.", head=False),
                 page(2, "xii", "The preface goes on.", notes=[("1The maxim is old.", None)]),
                 page(3, "1", "the text begins here.", glued=True,
                      notes=[("and its commentary.", {"note": "continued"})]),
                 page(4, "2", "It goes on."),
                 page(5, "3", "It ends.", notes=[("not a note: the page before has none", {"note": "continued"})])]
        page_body.settle_document(pages)
        kinds = [[(b["block_type"], b["content_text"]) for b in p["blocks"]] for p in pages]
        self.assertEqual(kinds[2], [("page_header", "Law and Letters"), ("paragraph", "the text begins here."),
                                    ("footnote", "and its commentary."), ("page_footer", "1")])
        self.assertEqual(kinds[1][0], ("page_header", "Law and Letters"))
        self.assertEqual(kinds[0][0], ("paragraph", "A title page without a head."))
        self.assertEqual(kinds[4][2], ("paragraph", "not a note: the page before has none"))
        # Roman numbers go with the front matter, arabic ones with the body: each is its page's label.
        self.assertEqual([p["printed_page_label"] for p in pages], ["xi", "xii", "1", "2", "3"])
        self.assertEqual([[b["block_index"] for b in p["blocks"]] for p in pages][2], [1, 2, 3, 4])
        self.assertFalse(any("layout_hint" in b for p in pages for b in p["blocks"]))

    def test_a_number_no_other_page_agrees_with_is_no_page_number(self):
        pages = [page(1, "1", "One."), page(2, "2019", "Two."), page(3, "3", "Three.")]
        page_body.settle_document(pages)
        self.assertEqual([p["printed_page_label"] for p in pages], ["1", "2", "3"])
        self.assertEqual(pages[1]["blocks"][-1]["block_type"], "paragraph")
        self.assertEqual(page_body.edge_page_number("CHAPTER 2. METHODS 17")[:2], ("17", 17))
        self.assertEqual(page_body.page_number("第 31 页")[:2], ("31", 31))
        self.assertIsNone(page_body.page_number("Chapter"))


if __name__ == "__main__":
    unittest.main()
