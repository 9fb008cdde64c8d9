#!/usr/bin/python3
"""Scrivlo's tray icon as KDE, and GNOME with the AppIndicator extension, show it: a
StatusNotifierItem registered with a watcher on the session bus, whose menu the desktop draws from
com.canonical.dbusmenu. A small watcher and host of our own stand in for the desktop's: the item
registers with its icon and name, the menu has the eight entries in their states, "Settings…"
opens the window and "Quit Scrivlo" quits."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
import test_tray  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class Watcher:
    """org.kde.StatusNotifierWatcher with one host (ourselves), served by a thread of its own: the
    program asks the watcher while it starts and must get its answers meanwhile."""

    def __init__(self, address):
        import threading
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.items = []  # (bus name, object path) of the registered items
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        ready = threading.Event()
        failure = []

        def serve():
            self.context.push_thread_default()
            try:
                flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                         Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
                self.connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
                info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
                self.registration = self.connection.register_object("/StatusNotifierWatcher", info, self._call,
                                                                    self._property, None)
                reply = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                                                  GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
                if reply.unpack()[0] != 1:
                    failure.append("could not own org.kde.StatusNotifierWatcher")
            except Exception as error:  # reported to the test below
                failure.append(str(error))
            ready.set()
            if not failure:
                self.loop.run()
            self.context.pop_thread_default()

        self.thread = threading.Thread(target=serve, daemon=True)
        self.thread.start()
        ready.wait(10)
        assert ready.is_set() and not failure, failure

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            # The spec lets an item pass its object path or its bus name.
            self.items.append((sender, service) if service.startswith("/") else (service, "/StatusNotifierItem"))
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", self.GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        GLib = self.GLib
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [bus + path for bus, path in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def call(self, bus, path, interface, method, args=None, reply=None):
        """A method call of the host."""
        result = self.connection.call_sync(bus, path, interface, method, args, reply and self.GLib.VariantType(reply),
                                           self.Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else None

    def item_property(self, name):
        bus, path = self.items[0]
        return self.call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                         self.GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]

    def close(self):
        self.connection.unregister_object(self.registration)
        self.context.invoke_full(self.GLib.PRIORITY_DEFAULT, self.loop.quit)
        self.thread.join(10)
        self.connection.close_sync(None)


class StatusNotifierTrayTest(bed.BedTestCase):
    browser = False
    windows = test_tray.TrayTest.windows
    settings_window = test_tray.TrayTest.settings_window
    settings_windows = test_tray.TrayTest.settings_windows

    def setUp(self):
        self.watcher = Watcher(self.bed.session.env["DBUS_SESSION_BUS_ADDRESS"])

    def tearDown(self):
        super().tearDown()
        for app in self.bed.scrivlos():
            app.stop()
        self.watcher.close()

    def wait(self, condition, timeout, message):
        return bed.wait_until(condition, timeout, message)

    def menu(self):
        """The entries of the item's dbusmenu after the host asked it to get ready, as
        (id, label, type, enabled, visible, checked)."""
        w = self.watcher
        bus, _ = w.items[0]
        menu_path = w.item_property("Menu")
        w.call(bus, menu_path, "com.canonical.dbusmenu", "AboutToShow", w.GLib.Variant("(i)", (0,)), "(b)")
        _, layout = w.call(bus, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           w.GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []
        for child in layout[2]:
            ident, props, _ = child
            entries.append((ident, props.get("label", "").replace("_", ""), props.get("type", "standard"),
                            props.get("enabled", True), props.get("visible", True),
                            props.get("toggle-state", 0) == 1 if props.get("toggle-type") else None))
        return bus, menu_path, entries

    def click(self, bus, menu_path, ident):
        w = self.watcher
        w.call(bus, menu_path, "com.canonical.dbusmenu", "Event",
               w.GLib.Variant("(isvu)", (ident, "clicked", w.GLib.Variant("i", 0), 0)))

    def test_the_item_registers_and_its_menu_works_over_dbus(self):
        b = self.bed
        app = b.start_scrivlo()
        app.wait_log(r"launched, accessibility trusted = true")
        self.wait(lambda: self.watcher.items, 20, "Scrivlo's item to register with the watcher")
        self.assertNotIn("no system tray found", app.log_text())

        # The icon and the name the desktop shows and reads out: a name from the icon theme, and
        # the pixels for a host whose theme does not have it.
        pixmaps = self.watcher.item_property("IconPixmap")
        self.assertEqual(self.watcher.item_property("IconName"), "scrivlo")
        self.assertTrue(any(w > 0 and h > 0 and len(data) == w * h * 4 for w, h, data in pixmaps),
                        "the item has the icon's pixels")
        self.assertEqual(self.watcher.item_property("ToolTip")[2], "Scrivlo")
        self.assertEqual(self.watcher.item_property("Title"), "Scrivlo")

        # Fresh preferences: suggestions on, compare mode off; the bed has accessibility on, so
        # the trust entry is hidden (Qt sends a hidden entry as disabled too).
        bus, menu_path, entries = self.menu()
        self.assertEqual([entry[1:] for entry in entries], [
            ("Scrivlo is ready", "standard", False, True, None),
            ("", "separator", True, True, None),
            ("Suggestions Enabled", "standard", True, True, True),
            ("Compare Two Models", "standard", True, True, False),
            ("Grant Accessibility Access\u2026", "standard", False, False, None),
            ("", "separator", True, True, None),
            ("Settings\u2026", "standard", True, True, None),
            ("Getting Started\u2026", "standard", True, True, None),
            ("Check for Updates\u2026", "standard", True, True, None),
            ("About Scrivlo", "standard", True, True, None),
            ("", "separator", True, True, None),
            ("Quit Scrivlo", "standard", True, True, None)])
        index = {entry[1]: entry[0] for entry in entries}

        # A choice the desktop reports comes back as a changed check mark the next time.
        self.click(bus, menu_path, index["Compare Two Models"])
        self.wait(lambda: self.menu()[2][3][5] is True, 20, "Compare Two Models to be checked")

        # Paused: the icon's name and the status line say so.
        self.click(bus, menu_path, index["Suggestions Enabled"])
        self.wait(lambda: self.watcher.item_property("IconName") == "scrivlo-paused", 20, "the paused icon")
        self.assertEqual(self.menu()[2][0][1], "Suggestions are paused")
        self.click(bus, menu_path, index["Suggestions Enabled"])
        self.wait(lambda: self.watcher.item_property("IconName") == "scrivlo", 20, "the plain icon again")

        self.assertIsNone(self.settings_window())
        self.click(bus, menu_path, index["Settings\u2026"])
        self.wait(self.settings_window, 20, "the settings window after Settings\u2026")

        self.click(bus, menu_path, index["Quit Scrivlo"])
        self.wait(lambda: not app.running(), 20, "Scrivlo to quit after Quit Scrivlo")
        self.assertEqual(app.process.popen.returncode, 0)


if __name__ == "__main__":
    bed.main()
