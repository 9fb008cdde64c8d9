#!/usr/bin/python3
"""A desktop chat client built the way the most used Linux WhatsApp client is: PyQt6 around a Qt
WebEngine view, identified as that client (application name "ZapZap", desktop file name
com.rtosta.zapzap, window class zapzap/ZapZap) while its process is the Python interpreter. Its
page reaches AT-SPI through Qt's own accessibility bridge. The bed starts it on the test pages:

    qtwebview.py --pages-port PORT [--without-page-accessibility] URL

The pages' hosts map to the bed's page server on PORT (Chromium's resolver rules, which Qt
WebEngine takes from QTWEBENGINE_CHROMIUM_FLAGS), nothing else resolves, and the pages' test
certificate is accepted. Prints "loaded URL" when a page has loaded. --without-page-accessibility
starts it as a user would without QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY, which Qt before 6.6 needs.
"""
import argparse
import os
import sys

TITLE = "ZapZap"  # the client's own title: nothing in it says WhatsApp


def chromium_flags(pages_port):
    rules = ("MAP web.whatsapp.com 127.0.0.1:{0}, MAP shop.example.test 127.0.0.1:{0}, "
             "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1").format(pages_port)
    flags = ["--host-resolver-rules=%s" % rules, "--ignore-certificate-errors", "--disable-gpu",
             "--disable-background-networking", "--disable-component-update"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to run as root inside its sandbox
    return " ".join('"%s"' % flag if " " in flag else flag for flag in flags)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages-port", type=int, required=True)
    parser.add_argument("--without-page-accessibility", action="store_true")
    parser.add_argument("url")
    args = parser.parse_args()

    os.environ["QTWEBENGINE_CHROMIUM_FLAGS"] = chromium_flags(args.pages_port)
    # Qt WebEngine before 6.6 builds the page's accessible tree only when asked to.
    if args.without_page_accessibility:
        os.environ.pop("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", None)
    else:
        os.environ["QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"] = "1"
    os.environ.setdefault("QT_QPA_PLATFORM", "xcb")
    if os.geteuid() == 0:
        os.environ["QTWEBENGINE_DISABLE_SANDBOX"] = "1"

    from PyQt6.QtCore import QUrl
    from PyQt6.QtWebEngineCore import QWebEnginePage, QWebEngineProfile
    from PyQt6.QtWebEngineWidgets import QWebEngineView
    from PyQt6.QtWidgets import QApplication

    # argv[0] gives the window class its instance name (zapzap), the application name its class (ZapZap).
    app = QApplication(["zapzap"] + sys.argv[1:])
    app.setApplicationName("ZapZap")
    app.setDesktopFileName("com.rtosta.zapzap")

    profile = QWebEngineProfile()  # off the record: nothing is kept between starts
    view = QWebEngineView()
    page = QWebEnginePage(profile, view)
    page.certificateError.connect(lambda error: error.acceptCertificate())
    view.setPage(page)
    view.setWindowTitle(TITLE)
    view.resize(1280, 860)
    view.move(0, 0)
    view.loadFinished.connect(lambda ok: print("loaded" if ok else "failed", view.url().toString(), flush=True))
    view.show()
    view.load(QUrl(args.url))
    return app.exec()


if __name__ == "__main__":
    sys.exit(main())
