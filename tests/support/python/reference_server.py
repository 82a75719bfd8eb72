"""Runs the reference scripts of one test program, each in a fork of this process.

Importing torch costs about two CPU-seconds, and a parity program runs many
scripts: this interpreter imports the heavy modules a script names once, and
every script then runs in a fork that finds them imported, as if it had been
started as `python3 SCRIPT ARGS...` (its arguments, folder, environment,
standard output and error files, exit status and error text are its own).

The test program talks to it over the socket on file descriptor 3, one JSON
line a request:
    {"id": N, "script": PATH, "args": [...], "out": PATH, "err": PATH,
     "cwd": PATH, "env": {NAME: VALUE}}
and it answers "N STATUS\n" when the script has ended: its exit status, or -1
when a signal ended it. When the test program goes (the socket closes), the
scripts still running are killed and the server ends.

This process never runs a tensor operation itself: a fork would inherit a
thread pool whose threads it does not have.
"""

import builtins
import ctypes
import json
import os
import re
import select
import signal
import socket
import sys

PR_SET_PDEATHSIG = 1
HEAVY = ("torch", "numpy", "scipy")
HEAVY_IMPORT = re.compile(r"^\s*(?:import|from)\s+(" + "|".join(HEAVY) + r")\b", re.MULTILINE)

libc = ctypes.CDLL(None, use_errno=True)


def preload(script):
    """Imports here the heavy modules SCRIPT names, so its fork finds them imported."""
    try:
        with open(script, encoding="utf-8", errors="replace") as source:
            names = set(HEAVY_IMPORT.findall(source.read()))
    except OSError:
        return
    for name in HEAVY:
        if name in names and name not in sys.modules:
            try:
                __import__(name)
            except BaseException:
                # The script's own import fails the same way and reports it.
                pass


def positive(*names):
    """The first of the variables NAMES that holds a positive count."""
    for name in names:
        try:
            count = int(os.environ.get(name, ""))
        except ValueError:
            continue
        if count > 0:
            return count
    return None


def apply_thread_settings():
    """Gives the thread pools of the modules imported here the counts the
    environment names now, as a fresh import would have read them."""
    torch = sys.modules.get("torch")
    count = positive("OMP_NUM_THREADS", "MKL_NUM_THREADS")
    if torch is not None and count and torch.get_num_threads() != count:
        torch.set_num_threads(count)
    count = positive("OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS")
    if count:
        count = min(count, len(os.sched_getaffinity(0)))  # as OpenBLAS starts
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            libraries = {line.split()[-1] for line in maps if "blas" in line and ".so" in line}
        for library in sorted(libraries):
            try:
                handle = ctypes.CDLL(library)
                setter = handle.openblas_set_num_threads
            except (OSError, AttributeError):
                continue
            setter(count)


def honour_thread_settings():
    """Scripts set OMP_NUM_THREADS or OPENBLAS_NUM_THREADS before their first
    import of torch or numpy (a thread per core spins on a busy machine, ten
    times slower); here those modules are imported already, so the counts are
    applied when the script first imports one of them."""
    if not any(name in sys.modules for name in HEAVY):
        return
    original = builtins.__import__

    def importing(name, globals=None, locals=None, fromlist=(), level=0):
        if level == 0 and name.partition(".")[0] in HEAVY:
            builtins.__import__ = original
            apply_thread_settings()
        return original(name, globals, locals, fromlist, level)

    builtins.__import__ = importing


def exit_status_of(code):
    """The exit status python3 gives for `raise SystemExit(CODE)`."""
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    print(code, file=sys.stderr)
    return 1


def run_script(request, server, server_socket, inherited):
    """The fork's part: becomes `python3 SCRIPT ARGS...` and never returns."""
    status = 1
    try:
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != server:
            os._exit(127)
        signal.set_wakeup_fd(-1)
        server_socket.close()
        for descriptor in inherited:
            os.close(descriptor)
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)  # as python3 starts
        null = os.open(os.devnull, os.O_RDONLY)
        out = os.open(request["out"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        err = os.open(request["err"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        for source, target in ((null, 0), (out, 1), (err, 2)):
            os.dup2(source, target)
            os.close(source)
        if request["cwd"]:
            os.chdir(request["cwd"])
        os.environ.clear()
        os.environ.update(request["env"])
        script = request["script"]
        sys.argv = [script] + list(request["args"])
        sys.path[0] = os.path.dirname(os.path.realpath(script))
        if "tempfile" in sys.modules:
            sys.modules["tempfile"].tempdir = None  # read TMPDIR afresh
        honour_thread_settings()
    except BaseException as error:
        # Said in the script's error file when it is open by now.
        print(f"reference server: cannot start {request.get('script')}: {error!r}", file=sys.stderr, flush=True)
        os._exit(127)
    try:
        import runpy

        runpy.run_path(script, run_name="__main__")
        status = 0
    except SystemExit as stop:
        status = exit_status_of(stop.code)
    except BaseException as error:
        # The traceback as python3 prints it: from the script's own frames.
        trace = error.__traceback__
        here = (run_script.__code__.co_filename, runpy.run_path.__code__.co_filename)
        while trace is not None and trace.tb_frame.f_code.co_filename in here:
            trace = trace.tb_next
        sys.excepthook(type(error), error.with_traceback(trace), trace)
        status = 1
    try:
        import atexit

        atexit._run_exitfuncs()
        sys.stdout.flush()
        sys.stderr.flush()
    except BaseException:
        pass
    os._exit(status)


def main():
    server_socket = socket.socket(fileno=3)
    server_socket.setblocking(True)
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_read, False)
    os.set_blocking(wake_write, False)
    signal.set_wakeup_fd(wake_write)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    running = {}  # pid -> request id
    pending = b""

    def reap():
        while running:
            try:
                pid, wait_status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            request_id = running.pop(pid, None)
            if request_id is None:
                continue
            status = os.WEXITSTATUS(wait_status) if os.WIFEXITED(wait_status) else -1
            server_socket.sendall(f"{request_id} {status}\n".encode())

    while True:
        try:
            ready, _, _ = select.select([server_socket, wake_read], [], [])
        except InterruptedError:
            continue
        if wake_read in ready:
            try:
                while os.read(wake_read, 512):
                    pass
            except BlockingIOError:
                pass
            reap()
        if server_socket not in ready:
            continue
        data = server_socket.recv(1 << 16)
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            request = json.loads(line)
            preload(request["script"])
            sys.stdout.flush()
            sys.stderr.flush()
            server = os.getpid()
            pid = os.fork()
            if pid == 0:
                run_script(request, server, server_socket, (wake_read, wake_write))
            running[pid] = request["id"]
        reap()
    for pid in running:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for pid in list(running):
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass


if __name__ == "__main__":
    main()
