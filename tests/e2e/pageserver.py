#!/usr/bin/python3
"""The test pages over https on loopback, chosen by the Host header the browser sends.

    pageserver.py --cert CERT --key KEY [--port PORT]

web.whatsapp.com gets the chat page, every other host the sign-in form; assets come from pages/.
Under web.whatsapp.com, /kit/NAME/ is the chat page built from a third-party chat UI kit:
pages/kits/NAME/index.html and its bundle in pages/kits/NAME/dist/.
Prints "listening on PORT" once ready.
"""
import argparse
import http.server
import os
import re
import ssl
import sys

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
KITS = os.path.join(PAGES, "kits")
CHAT_HOST = "web.whatsapp.com"
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".json": "application/json"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        host = (self.headers.get("Host") or "").split(":", 1)[0]
        if path == "/":
            path = "/chat.html" if host == CHAT_HOST else "/form.html"
        file = self._kit_file(path) if host == CHAT_HOST and path.startswith("/kit/") else None
        if file is None:
            file = os.path.join(PAGES, os.path.basename(path)) if "/" not in path[1:] else ""
        name = os.path.basename(file)
        if not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    @staticmethod
    def _kit_file(path):
        """/kit/NAME/ is the kit's page, /kit/NAME/dist/FILE its bundle; nothing else of the kit
        (its sources, its node_modules) is served."""
        parts = path.split("/")[2:]
        if len(parts) == 2 and parts[1] == "":
            parts[1] = "index.html"
        if not parts or not re.fullmatch(r"[a-z0-9-]+", parts[0]):
            return ""
        if parts[1:] == ["index.html"] or (len(parts) == 3 and parts[1] == "dist"
                                           and re.fullmatch(r"[\w.-]+", parts[2]) and parts[2][0] != "."):
            return os.path.join(KITS, *parts)
        return ""

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), format % args))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening on %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
