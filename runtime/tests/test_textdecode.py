"""The sidecar's decoder of undeclared text reads the shared sample files as the core does."""

import json
import os
import unittest

from core.textdecode import decode_text_bytes

SAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       "tests", "data", "text_encodings")


class DecodeTextBytesTest(unittest.TestCase):
    def test_shared_sample_files(self):
        with open(os.path.join(SAMPLES, "cases.json"), encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        self.assertGreaterEqual(len(cases), 10)
        for case in cases:
            with self.subTest(case["file"]):
                with open(os.path.join(SAMPLES, case["file"]), "rb") as f:
                    text, label = decode_text_bytes(f.read())
                self.assertEqual(label, case["label"])
                self.assertEqual(text, case["text"])

    def test_edges(self):
        cases = [
            ("empty", b"", "", "UTF-8"),
            ("only the UTF-8 mark", b"\xef\xbb\xbf", "", "UTF-8-BOM"),
            ("UTF-16LE odd tail", b"\xff\xfeA\x00B", "A\ufffd", "UTF-16LE"),
            ("Shift_JIS kana late in the text", b"a" * 4000 + "こんにち".encode("cp932"), None, "GB18030"),
            ("Shift_JIS kana early", "こんにち".encode("cp932") + b"a" * 4000, None, "Shift_JIS"),
            ("lone Shift_JIS byte 0xA0 is not Shift_JIS", "テスト".encode("cp932") + b"\xa0", None, "GB18030 (容错)"),
        ]
        for what, data, text, label in cases:
            with self.subTest(what):
                got, got_label = decode_text_bytes(data)
                self.assertEqual(got_label, label)
                if text is not None:
                    self.assertEqual(got, text)


if __name__ == "__main__":
    unittest.main()
