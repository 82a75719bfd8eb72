#!/usr/bin/python3
# A GTK text field for the Wayland dictation tests, in GTK 3 or GTK 4 as
# the first argument says, on the session's own display (GDK_BACKEND). It
# writes what the Qt field of Sessions.cpp writes: FILE gets "ready:" and
# the toolkit, then "focus" once the field has the keyboard focus, then
# "text:" and the text at every change; FILE.times gets a line
# "<monotonic ns> <length>" at every change (the clock of the test's own
# steady_clock); FILE.types gets the types the clipboard offers at each
# change, one a line. With VD_FIELD_PASTE_DELAY_MS set, the GTK 3 field is
# slow to fetch a paste's text. A third argument is text the field takes
# once focused.
import os
import sys
import time

import gi

version, path = sys.argv[1], sys.argv[2]
gi.require_version("Gtk", version)
gi.require_version("Gdk", version)
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def write(name, text):
    temporary = name + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, name)


def append(name, line):
    with open(name, "a", encoding="utf-8") as out:
        out.write(line + "\n")


state = {"focused": False}


def changed(entry):
    text = entry.get_text()
    append(path + ".times", "%d %d" % (time.monotonic_ns(), len(text)))
    write(path + ".types", "\n".join(offered()) + "\n")
    write(path, "text:" + text)


def focus_now(window, entry):
    # GTK 4 keeps the focus on the entry's own text child.
    inside = entry.has_focus() if version == "3.0" else window.get_focus() is not None
    if window.is_active() and inside and not state["focused"] and not entry.get_text():
        state["focused"] = True
        write(path, "focus")
        # A field that already holds text, as a second dictation finds it.
        if len(sys.argv) > 3:
            entry.set_text(sys.argv[3])


gtk3 = version == "3.0"
window = Gtk.Window(title="vd-field-gtk3" if gtk3 else "vd-field-gtk4")
entry = Gtk.Entry()
entry.connect("changed", changed)
# An app busy as Ctrl+V comes: the paste's fetch of the clipboard comes
# late, through GTK's own paste, while the main loop still reads input. (A
# loop blocked past the desktop's key repeat delay, 0.5 s on GNOME, has
# GTK repeat the V key when the release is not read yet, and paste again.)
paste_delay = int(os.environ.get("VD_FIELD_PASTE_DELAY_MS", "0"))
if paste_delay > 0 and gtk3:
    late = {"now": False}

    def paste_later(e):
        if late["now"]:
            late["now"] = False
            return

        def go():
            late["now"] = True
            e.emit("paste-clipboard")
            return False

        e.stop_emission_by_name("paste-clipboard")
        GLib.timeout_add(paste_delay, go)

    entry.connect("paste-clipboard", paste_later)
window.connect("notify::is-active", lambda w, _p: focus_now(w, entry))
window.set_default_size(400, 60)

if gtk3:

    def offered():
        ok, atoms = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_targets()
        return [a.name() for a in atoms] if ok else []

    window.add(entry)
    entry.connect("notify::has-focus", lambda e, _p: focus_now(window, e))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    run = Gtk.main
else:

    def offered():
        formats = Gdk.Display.get_default().get_clipboard().get_formats()
        return list(formats.get_mime_types() or [])

    loop = GLib.MainLoop()
    window.set_child(entry)
    window.connect("notify::focus-widget", lambda w, _p: focus_now(w, entry))
    window.connect("close-request", lambda _w: loop.quit())
    window.present()
    run = loop.run

entry.grab_focus()
write(path, "ready:%s-%s" % ("gtk3" if gtk3 else "gtk4", type(Gdk.Display.get_default()).__name__))
run()
