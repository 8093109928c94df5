#!/usr/bin/env python3
"""Starts the real program on an X display, finds its window titled "Tamberline" and closes it
the way a window manager does (WM_DELETE_WINDOW); the program must end at once with code 0.
The desktop's opener (xdg-open, and the browser variables Qt falls back on) only records what it
was asked to open, so a start that draws the home page never starts a browser.

Usage (under xvfb-run): test_smoke_window.py BIN_DIR
"""
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys
import tempfile
import time

TITLE = "Tamberline"
HOME_PAGE = "https://www.vellmark.example/"


def find_window():
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        # The program's top-level window carries its class; Qt's 1x1 helper window shares the name.
        m = re.match(r'\s*(0x[0-9a-f]+) "' + TITLE + r'": \("', line)
        if m:
            return int(m.group(1), 16)
    return None


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("cannot open the X display")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.send_event = 1
    event.xclient.display = display
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def recording_opener(home):
    """An xdg-open that appends its arguments to a file; returns (its folder, the file)."""
    folder = os.path.join(home, "opener")
    os.mkdir(folder)
    record = os.path.join(home, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "$TL_OPENED"\n')
    os.chmod(script, 0o755)
    return folder, record


def main():
    bin_dir = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        opener_dir, opened = recording_opener(home)
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), QT_QPA_PLATFORM="xcb",
                   PATH=opener_dir + os.pathsep + env.get("PATH", ""), TL_OPENED=opened,
                   DEFAULT_BROWSER=os.path.join(opener_dir, "xdg-open"),
                   BROWSER=os.path.join(opener_dir, "xdg-open"))
        program = subprocess.Popen([os.path.join(bin_dir, "tamberline")], env=env)
        try:
            window = None
            deadline = time.monotonic() + 90
            while window is None and time.monotonic() < deadline:
                if program.poll() is not None:
                    raise SystemExit(f"the program ended before showing its window (code {program.returncode})")
                time.sleep(0.2)
                window = find_window()
            if window is None:
                raise SystemExit('no window titled "Tamberline" appeared')
            print(f"found window {window:#x}")
            close_window(window)
            code = program.wait(timeout=15)
            if code != 0:
                raise SystemExit(f"the program ended with code {code}")
            if find_window() is not None:
                raise SystemExit("the window is still there")
            ini = os.path.join(home, "config", "Vellmark.ini")
            if "ComboIndex=0" not in open(ini).read():
                raise SystemExit("the first start did not store its settings")
            # The one thing a start may open is the home page (a draw of one in a hundred).
            if os.path.exists(opened):
                for line in open(opened).read().splitlines():
                    if line != HOME_PAGE:
                        raise SystemExit(f"the start opened {line!r}")
                print("the start opened the home page (recorded only)")
            print("closed; the program ended with code 0")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()


if __name__ == "__main__":
    main()
