#!/usr/bin/python3
"""Scrivlo with an OpenAI-compatible server of the user's own as its model service, on a real
desktop: no key at all, the loopback test server at its /v1 address. A typed draft is rewritten and
an empty box gets a reply, both streamed into cards; the requests carry no OpenRouter field or
header."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
from bed.scrivlo import start_test_server  # noqa: E402

REPLY = "Thanks for your message! We are open from 9 am to 6 pm."
PREFIX = "Local: "
MODEL = "qwen2.5:7b"


class CompatibleServerTest(bed.BedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bed.session.start_tray()

    def tearDown(self):
        for app in self.bed.scrivlos():
            app.stop()
        super().tearDown()

    def start(self, **preferences):
        self.bed.open_form()
        folder = self.bed.session.folder
        self.bodies = os.path.join(folder, "compatible-bodies-%d.jsonl" % id(self))
        self.heads = os.path.join(folder, "compatible-heads-%d.jsonl" % id(self))
        server, url = start_test_server(self.bed.session, "--requests", self.bodies, "--heads", self.heads,
                                        "--prefix", PREFIX, "--reply", REPLY, "--models", MODEL + ",gemma3:4b")
        self.addCleanup(server.stop)
        base = url.replace("/api/v1/chat/completions", "/v1")
        preferences.update(service="openai-compatible", serverURL=base, model=MODEL)
        # No key anywhere, and no endpoint override: the address comes from the settings alone.
        app = self.bed.start_scrivlo(env={"OPENROUTER_API_KEY": "", "SCRIVLO_API_URL": ""},
                                     preferences=preferences)
        app.wait_log(r"launched, accessibility trusted = true")
        return app

    def lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def assertNoOpenRouterParts(self, count):
        bodies = bed.wait_until(lambda: len(self.lines(self.bodies)) >= count and self.lines(self.bodies), 10,
                                "%d requests" % count)
        for body in bodies:
            self.assertEqual({k: v for k, v in body.items() if k != "messages"},
                             {"model": MODEL, "temperature": 0.3, "max_tokens": 2048, "stream": True})
        for head in self.lines(self.heads):
            self.assertEqual((head["method"], head["path"]), ("POST", "/v1/chat/completions"))
            for name in ("authorization", "x-title", "http-referer", "referer"):
                self.assertNotIn(name, head["headers"])
        return bodies

    def test_draft_is_rewritten_by_the_server(self):
        b = self.bed
        app = self.start(assistantMode=False)
        b.open_chat()
        b.focus_message_box()
        draft = "can we deliver the cake on saturday"
        b.type_text(draft)
        b.wait_for_draft(draft)
        bed.wait_until(lambda: sorted(bed.card_texts()) == [PREFIX + draft], 20, "the rewrite card")
        body = self.assertNoOpenRouterParts(1)[0]
        self.assertEqual(body["messages"][-1],
                         {"role": "user",
                          "content": "<draft>\n%s\n</draft>\nRewrite the draft above. Do not answer it." % draft})
        self.assertEqual(len(body["messages"]), 6)
        b.press("Tab")
        b.wait_for_draft(PREFIX + draft)

    def test_empty_box_gets_a_reply_from_the_server(self):
        b = self.bed
        self.start()
        b.open_chat()
        b.focus_message_box()
        bed.wait_until(lambda: bed.card_texts() == [REPLY], 20, "the reply card")
        body = self.assertNoOpenRouterParts(1)[0]
        self.assertEqual([m["role"] for m in body["messages"]], ["system", "user"])
        self.assertTrue(body["messages"][1]["content"].startswith("<conversation>\n"))


if __name__ == "__main__":
    bed.main()
