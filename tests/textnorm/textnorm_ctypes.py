"""The shared library from Python: exports, a table of cases, and the same
table run from eight threads at once while a ninth adds and removes rules.

Usage: textnorm_ctypes.py LIBRARY
"""

import ctypes
import subprocess
import sys
import threading

CASES = [
    ("nemo_normalize", "five dollars and fifty cents", "$5.50"),
    ("nemo_normalize", "", ""),
    ("nemo_normalize", "twenty first", "21st"),
    ("nemo_normalize", "three point one four", "3.14"),
    ("nemo_normalize", "quarter to one", "12:45"),
    ("nemo_normalize", "user dot name at example dot com", "user.name@example.com"),
    ("nemo_normalize", "five five five one two three four", "555-1234"),
    ("nemo_normalize", "first quarter of twenty twenty four", "Q1 2024"),
    ("nemo_normalize", "sixty kilometers per hour", "60 km/h"),
    ("nemo_normalize", "caf\u00e9 au lait", "caf\u00e9 au lait"),
    ("nemo_normalize_sentence", "wait!really", "wait! really"),
    ("nemo_normalize_sentence", "the period of time", "the . of time"),
    ("nemo_normalize_sentence", "He said (twenty five)!", "He said (25)!"),
    ("nemo_normalize_sentence",
     "I paid five dollars and fifty cents at three thirty p m on january fifth",
     "I paid $5.50 at 03:30 p.m. on january 5"),
    ("nemo_tn_normalize", "  plain  ", "plain"),
]


def main():
    path = sys.argv[1]

    symbols = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True,
                             text=True).stdout.split()
    names = [s for s in symbols[2::3]]
    stray = [n for n in names if not n.startswith("nemo_")]
    if stray or not names:
        sys.exit("exported beyond nemo_*: %s" % stray)

    lib = ctypes.CDLL(path)
    for name in ("nemo_normalize", "nemo_normalize_sentence", "nemo_tn_normalize", "nemo_tn_normalize_sentence"):
        getattr(lib, name).argtypes = [ctypes.c_char_p]
        getattr(lib, name).restype = ctypes.c_void_p
    lib.nemo_normalize_sentence_with_options.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint32,
                                                         ctypes.c_int]
    lib.nemo_normalize_sentence_with_options.restype = ctypes.c_void_p
    lib.nemo_tn_fst.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.nemo_tn_fst.restype = ctypes.c_void_p
    lib.nemo_free_string.argtypes = [ctypes.c_void_p]
    lib.nemo_free_string.restype = None
    lib.nemo_add_rule.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.nemo_add_rule.restype = None
    lib.nemo_remove_rule.argtypes = [ctypes.c_char_p]
    lib.nemo_remove_rule.restype = ctypes.c_int
    lib.nemo_rule_count.argtypes = []
    lib.nemo_rule_count.restype = ctypes.c_uint64
    lib.nemo_clear_rules.argtypes = []
    lib.nemo_clear_rules.restype = None
    lib.nemo_version.argtypes = []
    lib.nemo_version.restype = ctypes.c_char_p

    def call(name, text):
        pointer = getattr(lib, name)(None if text is None else text.encode("utf-8"))
        if not pointer:
            return None
        try:
            return ctypes.string_at(pointer).decode("utf-8")
        finally:
            lib.nemo_free_string(pointer)

    failures = []

    def check(name, text, wanted):
        got = call(name, text)
        if got != wanted:
            failures.append("%s(%r) gave %r, wanted %r" % (name, text, got, wanted))

    for case in CASES:
        check(*case)
    check("nemo_normalize", None, None)
    pointer = lib.nemo_normalize(b"\xff")
    if pointer:
        failures.append("invalid UTF-8 gave a result")
    for code in (b"EN", b"eng", b"", None):
        if lib.nemo_tn_fst(b"23", code):
            failures.append("nemo_tn_fst accepted the code %r" % code)
    if lib.nemo_version() != b"0.3.0":
        failures.append("version")
    lib.nemo_add_rule(b"Hello World", b"HW")
    check("nemo_normalize", "  HELLO WORLD  ", "HW")
    if lib.nemo_rule_count() != 1 or lib.nemo_remove_rule(b"hello world") != 1 or lib.nemo_remove_rule(
            b"hello world") != 0:
        failures.append("rule count or removal")

    # Eight readers run the table while a ninth changes rules that never
    # match it; every answer must stay what it is alone.
    stop = threading.Event()

    def reader():
        for _ in range(60):
            for case in CASES:
                check(*case)

    def writer():
        n = 0
        while not stop.is_set():
            lib.nemo_add_rule(("unused phrase %d" % (n % 50)).encode(), b"X")
            lib.nemo_remove_rule(("UNUSED PHRASE %d" % ((n * 7) % 50)).encode())
            n += 1
        lib.nemo_clear_rules()

    rules = threading.Thread(target=writer)
    rules.start()
    readers = [threading.Thread(target=reader) for _ in range(8)]
    for thread in readers:
        thread.start()
    for thread in readers:
        thread.join()
    stop.set()
    rules.join()

    if lib.nemo_rule_count() != 0:
        failures.append("rules left after clearing")
    if failures:
        sys.exit("\n".join(failures[:20]))
    print("ok")


if __name__ == "__main__":
    main()
