#!/usr/bin/python3
# What runs inside a real terminal (foot, xterm) for the dictation tests: it
# reads the terminal's input raw, byte by byte as it comes, and writes what
# the Qt field of Sessions.cpp writes: FILE gets "ready:" and the terminal's
# TERM, then "focus" once the terminal has the keyboard focus (its focus
# reports), then "text:" and what arrived at every change; FILE.times gets
# a line "<monotonic ns> <length>" at every change. The focus reports
# themselves are not text.
#
# A terminal reports only changes of focus: one that had the focus before
# the reports were on never says so. The shell that starts this script
# turns them on first thing, and a terminal that has said nothing either
# way 1.5 s after that is taken to have had the focus all along.
import os
import select
import sys
import termios
import time
import tty

path = sys.argv[1]
FOCUS_IN, FOCUS_OUT = b"\x1b[I", b"\x1b[O"


def write(name, text):
    temporary = name + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, name)


fd = sys.stdin.fileno()
tty.setraw(fd, termios.TCSANOW)
# On already, where the shell did that; harmless twice.
os.write(sys.stdout.fileno(), b"\x1b[?1004h")
write(path, "ready:" + os.environ.get("TERM", ""))
started = time.monotonic()
heard = False
focused = False
pending = b""
text = b""


def focus_now():
    global focused
    if not focused and not text:
        focused = True
        write(path, "focus")


while True:
    if not heard:
        left = started + 1.5 - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            heard = True
            focus_now()
            continue
    data = os.read(fd, 4096)
    if not data:
        break
    pending += data
    changed = False
    while pending:
        if pending.startswith(FOCUS_IN):
            pending = pending[3:]
            heard = True
            focus_now()
        elif pending.startswith(FOCUS_OUT):
            pending = pending[3:]
            heard = True
        elif FOCUS_IN.startswith(pending) or FOCUS_OUT.startswith(pending):
            break  # the rest of a report is still to come
        else:
            text += pending[:1]
            pending = pending[1:]
            changed = True
    if changed:
        value = text.decode("utf-8", "replace")
        with open(path + ".times", "a", encoding="utf-8") as out:
            out.write("%d %d\n" % (time.monotonic_ns(), len(value)))
        write(path, "text:" + value)
