#!/usr/bin/python3
# A browser's text field for the dictation tests: a real Chromium, on the
# display its environment names (native Wayland or X11, as the first
# argument says), shows a page with one text field, served by this script
# on a loopback port. The page's own script posts the field's value here at
# every input, and this script writes what the Qt field of Sessions.cpp
# writes: FILE gets "ready:" and the platform once the page has loaded,
# then "focus" once the field has the keyboard focus, then "text:" and the
# text at every change; FILE.times gets a line "<monotonic ns> <length>" at
# every change (the clock of the test's own steady_clock); FILE.types the
# types the page's paste event offered; FILE.seen a line "<monotonic ns>
# #<order on the page> <what>" for each focus, blur and key the page saw
# (the clock's time is the post's arrival). The browser ends with this script
# (SIGTERM, or this script's own death).
import ctypes
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

platform, path = sys.argv[1], sys.argv[2]

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>vd-browser-field</title></head>
<body><input id="field" autofocus style="width: 90%">
<script>
const field = document.getElementById("field");
let sequence = 0;
// Each post carries its order: the browser may send them on several
// connections at once.
function post(kind, body) {
  fetch("/" + kind, {method: "POST", body: (++sequence) + "\\n" + body, keepalive: true});
}
let focused = false;
function focusNow() {
  if (!focused && document.hasFocus() && document.activeElement === field && field.value === "") {
    focused = true;
    post("event", "focus");
  }
}
window.addEventListener("focus", focusNow);
field.addEventListener("focus", focusNow);
setInterval(focusNow, 100);
field.addEventListener("input", () => post("event", "text:" + field.value));
field.addEventListener("paste", (e) => post("types", Array.from(e.clipboardData.types).join("\\n") + "\\n"));
// What reached the page, for a paste that never came: the window's focus
// and every key.
window.addEventListener("blur", () => post("seen", "blur"));
window.addEventListener("focus", () => post("seen", "focus"));
document.addEventListener("keydown", (e) => post("seen", "keydown " + e.key + (e.ctrlKey ? " ctrl" : "")), true);
field.focus();
</script></body></html>
"""


def write(name, text):
    temporary = name + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, name)


lock = threading.Lock()
state = {"last": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path != "/":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)
        with lock:
            if state["last"] == 0:
                write(path, "ready:chromium-" + platform)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length > 1 << 20:
            self.send_error(413)
            return
        body = self.rfile.read(length).decode("utf-8", "replace")
        sequence, _, value = body.partition("\n")
        with lock:
            if self.path == "/types":
                write(path + ".types", value)
            elif self.path == "/seen":
                with open(path + ".seen", "a", encoding="utf-8") as out:
                    out.write("%d #%s %s\n" % (time.monotonic_ns(), sequence, value.strip()))
            elif self.path == "/event" and sequence.isdigit() and int(sequence) > state["last"]:
                state["last"] = int(sequence)
                if value.startswith("text:"):
                    with open(path + ".times", "a", encoding="utf-8") as out:
                        out.write("%d %d\n" % (time.monotonic_ns(), len(value) - 5))
                write(path, value)
        self.send_response(204)
        self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()

browser = shutil.which("chromium") or shutil.which("chromium-browser")
if not browser:
    print("chromium is not installed", file=sys.stderr)
    sys.exit(3)
profile = tempfile.mkdtemp(prefix="vd-browser-field-")
arguments = [
    browser,
    "--ozone-platform=" + platform,
    # No network here but loopback: nothing of its own goes out.
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--password-store=basic",
    "--user-data-dir=" + profile,
    "--app=http://127.0.0.1:%d/" % server.server_address[1],
]
# Chromium's sandbox refuses root; the users it is for are not.
if os.geteuid() == 0:
    arguments.insert(1, "--no-sandbox")


def die_with_us():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


child = subprocess.Popen(arguments, start_new_session=True, preexec_fn=die_with_us)


def stop(*_):
    try:
        os.killpg(child.pid, signal.SIGTERM)
        child.wait(timeout=2)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    shutil.rmtree(profile, ignore_errors=True)
    os._exit(0)


signal.signal(signal.SIGTERM, stop)
code = child.wait()
shutil.rmtree(profile, ignore_errors=True)
print("chromium ended with status %d" % code, file=sys.stderr)
sys.exit(1)
