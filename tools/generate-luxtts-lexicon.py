#!/usr/bin/python3
"""Builds the LuxTTS English pronunciation files from Debian's espeak-ng.

usage: generate-luxtts-lexicon.py WORDLIST OUTPUT_FOLDER

Writes OUTPUT_FOLDER/luxtts_en_us_lexicon.tsv.zz (raw DEFLATE of one
"word<TAB>pronunciation" line per word of WORDLIST, IPA with stress marks as
espeak-ng's en-us voice says it) and OUTPUT_FOLDER/luxtts_en_us_g2p_aux.json
(letter names, empty phrase and homograph tables, empty word sets).

Words with an apostrophe are left out: the phonemiser reads possessives and
plurals from their stem. espeak-ng runs in a few processes at once, each over
a slice of the list, one word per paragraph, so each answer comes back on a
line of its own; a slice whose answer has another number of lines stops the
run rather than shifting pronunciations onto the wrong words.
"""

import concurrent.futures
import json
import os
import string
import subprocess
import sys
import zlib


def pronounce(words):
    text = "".join(word + "\n\n" for word in words)
    out = subprocess.run(
        ["espeak-ng", "-q", "--ipa", "-v", "en-us", "--stdin"],
        input=text.encode("utf-8"),
        stdout=subprocess.PIPE,
        check=True,
    ).stdout.decode("utf-8")
    lines = [line.strip() for line in out.split("\n") if line.strip()]
    if len(lines) != len(words):
        raise SystemExit(
            "espeak-ng gave %d answers for %d words starting at %r" % (len(lines), len(words), words[0]))
    return lines


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    word_list, folder = sys.argv[1], sys.argv[2]
    with open(word_list, encoding="utf-8", errors="strict") as f:
        words = []
        seen = set()
        for line in f:
            word = line.strip()
            if not word or "'" in word or word in seen:
                continue
            if not all(c.isascii() and c.isalpha() for c in word):
                continue
            seen.add(word)
            words.append(word)
    slice_size = 2000
    slices = [words[i:i + slice_size] for i in range(0, len(words), slice_size)]
    workers = max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        answers = list(pool.map(pronounce, slices))
    rows = []
    for chunk, prons in zip(slices, answers):
        for word, pron in zip(chunk, prons):
            rows.append(word + "\t" + pron + "\n")
    letters = dict(zip(string.ascii_lowercase, pronounce(list(string.ascii_uppercase))))

    os.makedirs(folder, exist_ok=True)
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = compressor.compress("".join(rows).encode("utf-8")) + compressor.flush()
    lexicon = os.path.join(folder, "luxtts_en_us_lexicon.tsv.zz")
    with open(lexicon + ".tmp", "wb") as f:
        f.write(data)
    os.replace(lexicon + ".tmp", lexicon)
    aux = {
        "phrases": {},
        "homographs": {},
        "flag_sets": {},
        "letters": letters,
    }
    aux_path = os.path.join(folder, "luxtts_en_us_g2p_aux.json")
    with open(aux_path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(aux, f, ensure_ascii=False, indent=1, sort_keys=True)
    os.replace(aux_path + ".tmp", aux_path)


if __name__ == "__main__":
    main()
