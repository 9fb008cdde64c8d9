#!/usr/bin/python3
"""Keys for a headless gnome-shell, through mutter's own RemoteDesktop D-Bus API: one session kept
open for the whole bed (the seat has a keyboard only while one is, and each new session makes the
focused client see a focus change). Commands on standard input, one per line, each answered "ok":
    text WORDS      each character as its key
    key NAME        one key by its keysym name (Tab, Escape, Return, BackSpace)
    combo A+B+NAME  modifiers held around a key: ctrl, shift, alt, super
"""
import sys
import time

import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib  # noqa: E402

MODIFIERS = {"ctrl": 0xffe3, "shift": 0xffe1, "alt": 0xffe9, "super": 0xffeb}
# mutter presses the key of a keysym without its level: these need Shift held (the US layout's).
SHIFTED = set('ABCDEFGHIJKLMNOPQRSTUVWXYZ~!@#$%^&*()_+{}|:"<>?')
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                         reply and GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 10000, None)


session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)")[0]
call(session, SESSION, "Start")


def keysym(value, down):
    call(session, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (value, down)))


def tap(value):
    keysym(value, True)
    keysym(value, False)
    time.sleep(0.02)


# The first key after the virtual keyboard appears is lost: a lone Shift takes that place.
tap(MODIFIERS["shift"])
time.sleep(0.4)
print("ready", flush=True)
for line in sys.stdin:
    kind, _, value = line.rstrip("\n").partition(" ")
    if kind == "text":
        for ch in value:
            if ch in SHIFTED:
                keysym(MODIFIERS["shift"], True)
            tap(Gdk.unicode_to_keyval(ord(ch)))
            if ch in SHIFTED:
                keysym(MODIFIERS["shift"], False)
    elif kind == "key":
        tap(Gdk.keyval_from_name(value))
    elif kind == "combo":
        *held, name = value.split("+")
        for modifier in held:
            keysym(MODIFIERS[modifier], True)
        tap(Gdk.keyval_from_name(name))
        for modifier in reversed(held):
            keysym(MODIFIERS[modifier], False)
    print("ok", flush=True)
call(session, SESSION, "Stop")
