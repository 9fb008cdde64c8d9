#!/usr/bin/python3
"""A desktop chat client of the kind people use on Linux: a window titled "WhatsApp" with nothing
but an embedded web view (WebKitGTK) showing a page, which WebKit renders in a web process of its
own. The bed starts it on the test pages:

    webview.py --pages-port PORT URL

The web client's host (and the shop's) reach the bed's page server on PORT through a tunnel of
this program's own: WebKit's network process takes it as its https proxy, nothing else resolves,
and the pages' test certificate is accepted. Prints "loaded URL" when a page has loaded.
"""
import argparse
import socket
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HOSTS = ("web.whatsapp.com", "shop.example.test")
TITLE = "WhatsApp"


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def tunnel(client, pages_port):
    """One CONNECT request to a page host, joined to the page server; anything else is refused."""
    with client:
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk or len(head) > 65536:
                return
            head += chunk
        parts = head.split(b"\r\n", 1)[0].decode("latin-1").split()
        if len(parts) < 2 or parts[0] != "CONNECT" or parts[1].rsplit(":", 1)[0] not in HOSTS:
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        with socket.create_connection(("127.0.0.1", pages_port)) as upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
            back.start()
            pump(client, upstream)
            back.join()


def start_tunnel(pages_port):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)

    def serve():
        while True:
            client, _ = server.accept()
            threading.Thread(target=tunnel, args=(client, pages_port), daemon=True).start()
    threading.Thread(target=serve, daemon=True).start()
    return server.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages-port", type=int, required=True)
    parser.add_argument("url")
    args = parser.parse_args()

    GLib.set_prgname("chatview")
    GLib.set_application_name("Chat view")
    context = WebKit2.WebContext.get_default()
    proxy = "http://127.0.0.1:%d" % start_tunnel(args.pages_port)
    context.set_network_proxy_settings(WebKit2.NetworkProxyMode.CUSTOM, WebKit2.NetworkProxySettings.new(proxy, None))
    context.set_tls_errors_policy(WebKit2.TLSErrorsPolicy.IGNORE)

    window = Gtk.Window(title=TITLE)
    window.set_default_size(1280, 860)
    window.move(0, 0)
    view = WebKit2.WebView.new_with_context(context)

    def changed(web_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print("loaded", web_view.get_uri(), flush=True)
    def failed(web_view, event, uri, error):
        print("failed", uri, error.message, flush=True)
        return False
    view.connect("load-changed", changed)
    view.connect("load-failed", failed)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.load_uri(args.url)
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
