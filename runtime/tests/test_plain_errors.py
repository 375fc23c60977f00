"""Raw connection failures become the system's own words, with the raw text only as a detail."""

import errno
import socket
import unittest
import urllib.error

from core import plain_errors

LOCAL = {"name": "Lab Ollama", "base_url": "http://127.0.0.1:11434/v1", "model": "qwen2",
         "network_scope": "loopback"}
REMOTE = {"name": "Campus GPU", "base_url": "http://10.0.0.5:8000/v1", "model": "llama",
          "network_scope": "private"}

RAW = ["[Errno", "Errno 111", "Couldn't connect", "Name or service", "timed out", "urlopen error",
       "Traceback", "Connection refused"]


class PlainErrorsTest(unittest.TestCase):
    def test_table_of_raw_failures(self):
        refused = urllib.error.URLError(ConnectionRefusedError(errno.ECONNREFUSED, "Connection refused"))
        cases = [
            (refused, LOCAL, "zh", "本地方案「Lab Ollama」（http://127.0.0.1:11434/v1）没有在运行", "Connection refused"),
            (refused, LOCAL, "en", "The local profile \"Lab Ollama\" (http://127.0.0.1:11434/v1) is not running", "Connection refused"),
            (refused, LOCAL, "ja", "ローカルプロファイル「Lab Ollama」（http://127.0.0.1:11434/v1）は起動していません", "Connection refused"),
            (refused, REMOTE, "en", "The profile \"Campus GPU\" (http://10.0.0.5:8000/v1) refused the connection", "Connection refused"),
            ("[Errno 111] Connection refused", LOCAL, "en", "is not running", "[Errno 111] Connection refused"),
            ("error sending request for url (http://127.0.0.1:11434/v1): Couldn't connect to server", LOCAL, "zh",
             "没有在运行", "Couldn't connect to server"),
            (urllib.error.URLError(socket.gaierror(-2, "Name or service not known")), REMOTE, "ja",
             "サーバーアドレス（http://10.0.0.5:8000/v1）が見つかりません", "Name or service not known"),
            (urllib.error.URLError(socket.timeout("timed out")), REMOTE, "en", "did not answer within 30 seconds", "timed out"),
            (socket.timeout(), LOCAL, "zh", "在 30 秒内没有回应", "timed out"),
            (OSError(errno.EHOSTUNREACH, "No route to host"), REMOTE, "en", "cannot be reached", "No route to host"),
            (OSError(errno.ECONNRESET, "Connection reset by peer"), REMOTE, "zh", "无法连接到方案「Campus GPU」", "Connection reset"),
            (ValueError("something odd"), REMOTE, "en", "The request to the model (llama) of the profile \"Campus GPU\"", "something odd"),
        ]
        for cause, plan, lang, words, detail in cases:
            with self.subTest(cause=repr(cause), lang=lang):
                message = plain_errors.explain(cause, lang, plan, seconds=30)
                first, sep, rest = message.partition("\n")
                self.assertIn(words, first)
                for raw in RAW:
                    self.assertNotIn(raw, first)
                self.assertEqual(sep, "\n")
                self.assertTrue(rest.startswith(plain_errors.say("detail", lang, detail="")), rest)
                self.assertIn(detail, rest)

    def test_language_and_empty_detail(self):
        self.assertEqual(plain_errors.lang_of(" EN-us "), "en")
        self.assertEqual(plain_errors.lang_of("fr"), "zh")
        self.assertEqual(plain_errors.lang_of(None), "zh")
        self.assertEqual(plain_errors.with_detail("words", "  ", "en"), "words")
        self.assertEqual(plain_errors.with_detail("words", "raw", "ja"), "words\n詳細：raw")
        # A plan without a name is named by its model.
        message = plain_errors.explain("Connection refused", "en", {"base_url": "http://127.0.0.1:1/v1", "model": "m1",
                                                                   "network_scope": "loopback"})
        self.assertIn('"m1"', message)

    def test_other_model_calls_use_the_general_words(self):
        from core import model_client
        from core.store import UserError
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        endpoint = (f"http://127.0.0.1:{port}/v1", "qwen-local", "sk-secret", "loopback")
        with self.assertRaises(UserError) as caught:
            model_client.chat(endpoint, "system", "user", timeout=5)
        first, _, rest = str(caught.exception).partition("\n")
        self.assertIn(f"本地方案「qwen-local」（http://127.0.0.1:{port}/v1）没有在运行", first)
        self.assertTrue(rest.startswith("详情："), rest)
        self.assertNotIn("sk-secret", str(caught.exception))
        timeout = plain_errors.explain(socket.timeout(), "en", REMOTE, seconds=9, call="model")
        self.assertTrue(timeout.startswith("The profile \"Campus GPU\" (http://10.0.0.5:8000/v1) did not answer within 9 seconds"))
        odd = plain_errors.explain(ValueError("odd"), "ja", REMOTE, call="model")
        self.assertTrue(odd.startswith("プロファイル「Campus GPU」（http://10.0.0.5:8000/v1）と通信できませんでした"), odd)

    def test_every_text_exists_in_every_language(self):
        for key, texts in plain_errors.TEXTS.items():
            with self.subTest(key=key):
                self.assertEqual(set(texts), set(plain_errors.LANGS))


if __name__ == "__main__":
    unittest.main()
