"""The sidecar's decoder of undeclared text reads the shared sample files as the core does."""

import json
import os
import unittest

from core.textdecode import UndecodableText, decode_text_bytes, decode_text_prefix

SAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       "tests", "data", "text_encodings")


def shared_table():
    with open(os.path.join(SAMPLES, "cases.json"), encoding="utf-8") as f:
        return json.load(f)


class DecodeTextBytesTest(unittest.TestCase):
    def test_shared_sample_files(self):
        table = shared_table()
        cases = table["cases"]
        self.assertGreaterEqual(len(cases), 10)
        for case in cases:
            with self.subTest(case["file"]):
                with open(os.path.join(SAMPLES, case["file"]), "rb") as f:
                    data = f.read()
                if case["label"] is None:
                    with self.assertRaises(UndecodableText) as caught:
                        decode_text_bytes(data)
                    self.assertEqual(str(caught.exception), table["refused"])
                    continue
                text, label = decode_text_bytes(data)
                self.assertEqual(label, case["label"])
                self.assertEqual(text, case["text"])

    def test_edges(self):
        cases = [
            ("empty", b"", "", "UTF-8"),
            ("only the UTF-8 mark", b"\xef\xbb\xbf", "", "UTF-8-BOM"),
            ("UTF-16LE odd tail", b"\xff\xfeA\x00B", "A\ufffd", "UTF-16LE"),
            ("UTF-16LE without mark", "AB".encode("utf-16-le"), "AB", "UTF-16LE"),
            ("UTF-16BE without mark", "数据 1".encode("utf-16-be"), "数据 1", "UTF-16BE"),
            ("ideographs with a zero low byte stay little-endian", "一丁 abc\n".encode("utf-16-le"), "一丁 abc\n", "UTF-16LE"),
            ("Shift_JIS kana late in the text", b"a" * 4000 + "こんにち".encode("cp932"), None, "GB18030"),
            ("Shift_JIS kana early", "こんにち".encode("cp932") + b"a" * 4000, None, "Shift_JIS"),
            ("UTF-8 with a NUL", b"abc\x00def", None, None),
            ("UTF-16 without mark, odd length", "AB".encode("utf-16-le") + b"C", None, None),
            ("UTF-16 without mark holding control characters", "A\x01B\x02".encode("utf-16-le"), None, None),
            ("UTF-8 mark before NULs", b"\xef\xbb\xbfa\x00b", None, None),
            ("lone Shift_JIS byte 0xA0", "テスト".encode("cp932") + b"\xa0", None, None),
        ]
        for what, data, text, label in cases:
            with self.subTest(what):
                if label is None:
                    self.assertRaises(UndecodableText, decode_text_bytes, data)
                    continue
                got, got_label = decode_text_bytes(data)
                self.assertEqual(got_label, label)
                if text is not None:
                    self.assertEqual(got, text)

    def test_a_character_cut_at_the_end_of_a_prefix_is_left_out(self):
        data = "研究方法".encode("utf-8")
        cases = [
            ("UTF-8 cut inside its last character", data[:-1], ("研究方", "UTF-8")),
            ("UTF-8 whole", data, ("研究方法", "UTF-8")),
            ("UTF-16 without mark cut inside a unit", "ab\n".encode("utf-16-le") + b"c", ("ab\n", "UTF-16LE")),
        ]
        for what, prefix, want in cases:
            with self.subTest(what):
                self.assertEqual(decode_text_prefix(prefix, True), want)


if __name__ == "__main__":
    unittest.main()
