#!/usr/bin/python3
"""Another program holding a global key combination: a passive grab on the root window, as a
desktop's own shortcut daemon takes one. Usage: keyholder.py KEYSYM MODIFIER_MASK; prints "held"
once the grab is in place and keeps it until killed."""
import ctypes
import sys
import time

GRAB_MODE_ASYNC = 1
LOCK_MASK = 1 << 1
MOD2_MASK = 1 << 4  # Num Lock on the bed's keyboard

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                         ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
root = x11.XDefaultRootWindow(display)
code = x11.XKeysymToKeycode(display, int(sys.argv[1], 0))
mask = int(sys.argv[2], 0)
for locks in (0, LOCK_MASK, MOD2_MASK, LOCK_MASK | MOD2_MASK):
    x11.XGrabKey(display, code, mask | locks, root, 1, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
x11.XSync(display, 0)
print("held", flush=True)
while True:
    time.sleep(60)
