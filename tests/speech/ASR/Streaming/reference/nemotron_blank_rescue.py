"""The multilingual Nemotron recogniser's blank-span rescue and its partial
publication, in plain python3, written from their description, over the
scripted set of the rescue tests.

  python3 nemotron_blank_rescue.py REQUEST.json ANSWER.json
      REQUEST: windows (the kind of each 80 ms window of the stream: "loud",
      "quiet" or "nan", a loud one with a NaN sample), loud and quiet (the
      event the set's encoder gives, by its run, for a window whose mel
      features are loud or not: a token id, or -1 for blank), pieces (id ->
      piece), tags, blank. Answers the transcript before the finish
      (timings [id, start ms] and the id count), the rescue's log lines, the
      spans found and rescued, the partial texts delivered, and the
      transcript after the finish.

The scripted set: chunks of one window; the encoder's run n (run 1 is the
warm-up) takes row n - 1 of its script; the decoder emits the frame's event
once unless it is the last token. The next chunk is not encoded ahead, so
runs follow the order of decoding.
"""

import json
import sys

WINDOW = 1280
FRAME = 0.08
PRE_ROLL_WINDOWS = 3
SPAN_CAP = 240000


def contains_lexical(text):
    return any(c.isalpha() or c.isnumeric() or c.isdigit() or 0x300 <= ord(c) <= 0x36F for c in text)


class Stream:
    def __init__(self, request):
        self.loud = request["loud"]
        self.quiet = request["quiet"]
        self.pieces = {int(k): v for k, v in request["pieces"].items()}
        self.tags = set(request["tags"])
        self.blank = request["blank"]
        self.run = 1  # the warm-up
        self.last = self.blank
        self.base = 0
        self.ids = []
        self.timings = []  # [id, start, end]
        self.logs = []
        self.detected = 0
        self.rescued = 0
        self.partials = []
        self.delivered = None
        # the tracker
        self.cursor = 0
        self.open = False
        self.start = self.last_speech = self.speech = self.pre_roll = self.silent_run = 0
        self.audio = []  # window kinds
        self.overflowed = False
        self.tail = []

    def event(self, kind):
        self.run += 1
        row = min(self.run - 1, len(self.loud) - 1)
        return self.loud[row] if kind == "loud" else self.quiet[row]

    def chunk(self, kind):
        """One chunk of one window through the encoder and decoder."""
        e = self.event(kind)
        if e >= 0 and e != self.last:
            self.ids.append(e)
            if e not in self.tags:
                self.timings.append([e, self.base * FRAME, self.base * FRAME + FRAME])
            self.last = e
        self.base += 1

    def piece(self, token):
        return self.pieces.get(token, "")

    def emitted_lexical(self, start, last):
        low, high = (start - 1) * FRAME, (last + 5) * FRAME
        return any(low <= t[1] <= high and contains_lexical(self.piece(t[0])) for t in self.timings)

    def window(self, kind, frame):
        silent = kind == "quiet"
        if self.open:
            if silent:
                self.silent_run += 1
            else:
                self.silent_run = 0
                self.last_speech = frame
                self.speech += 1
        elif not silent:
            self.open = True
            self.start = self.last_speech = frame
            self.speech = 1
            self.silent_run = 0
            self.audio = list(self.tail)
            self.pre_roll = len(self.tail)
            self.overflowed = False
        if self.open:
            if not self.overflowed:
                self.audio.append(kind)
                if len(self.audio) * WINDOW > SPAN_CAP:
                    self.overflowed = True
                    self.audio = []
        else:
            self.tail = (self.tail + [kind])[-PRE_ROLL_WINDOWS:]
        if self.open and self.silent_run >= 2:
            self.close()

    def close(self):
        audio, start, last, speech, pre_roll, overflowed = (self.audio, self.start, self.last_speech, self.speech,
                                                            self.pre_roll, self.overflowed)
        self.open = False
        self.audio, self.speech, self.silent_run, self.overflowed, self.tail = [], 0, 0, False, []
        if overflowed or speech < 2 or self.emitted_lexical(start, last):
            return
        self.detected += 1
        self.rescue(audio, start - pre_roll, last + 1)

    def rescue(self, audio, start, end):
        saved = (self.last, self.base)
        self.last, self.base = self.blank, max(start, 0)
        n0, t0 = len(self.ids), len(self.timings)
        for kind in audio + ["quiet"]:  # the chunk of zeros after the span
            self.chunk(kind)
        ids = [i for i in self.ids[n0:] if i not in self.tags]
        timings = []
        for token, begin, finish in self.timings[t0:]:
            if begin > end * FRAME:
                begin, finish = end * FRAME, end * FRAME + FRAME
            timings.append([token, begin, finish])
        del self.ids[n0:]
        del self.timings[t0:]
        seconds = "%.2f" % (len(audio) * WINDOW / 16000.0)
        if not any(contains_lexical(self.piece(i)) for i in ids):
            self.logs.append("Blank-span rescue found no lexical content in a %ss span at frame %d" % (seconds, start))
        else:
            insert = timings[0][1] if timings else max(start, 0) * FRAME
            j = 0
            while j < len(self.timings) and self.timings[j][1] <= insert:
                j += 1
            i, timed = len(self.ids), 0
            for k, token in enumerate(self.ids):
                if token in self.tags:
                    continue
                if timed == j:
                    i = k
                    break
                timed += 1
            self.ids[i:i] = ids
            self.timings[j:j] = timings
            self.rescued += 1
            self.logs.append("Blank-span rescue recovered %d token(s) from a %ss span at frame %d" %
                             (len(ids), seconds, start))
        self.last, self.base = saved

    def text(self, ids):
        joined = "".join(self.piece(i) for i in ids if i not in self.tags).replace("\u2581", " ").strip(" \t")
        while "  " in joined:
            joined = joined.replace("  ", " ")
        return joined

    def published_ids(self):
        if self.open:
            if self.overflowed or self.emitted_lexical(self.start, self.last_speech):
                return list(self.ids)
            cutoff = self.start - self.pre_roll
        else:
            cutoff = self.cursor - len(self.tail)
        cutoff_time = max(cutoff, 0) * FRAME
        keep = 0
        while keep < len(self.timings) and self.timings[keep][1] <= cutoff_time:
            keep += 1
        timed = 0
        for k, token in enumerate(self.ids):
            if token in self.tags:
                continue
            if timed == keep:
                return self.ids[:k]
            timed += 1
        return list(self.ids)

    def publish(self, final):
        text = self.text(self.ids if final else self.published_ids())
        if self.delivered != text:
            self.delivered = text
            self.partials.append(text)


def ms(timings):
    return [[t[0], int(round(t[1] * 1000))] for t in timings]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    s = Stream(request)
    for w, kind in enumerate(request["windows"]):
        s.chunk(kind)
        s.cursor += 1
        s.window(kind, w)
        s.publish(False)
    before = {"timings": ms(s.timings), "count": len(s.ids)}
    if s.open:
        s.close()
    s.publish(True)
    answer = {"before": before, "timings": ms(s.timings), "count": len(s.ids), "logs": s.logs,
              "detected": s.detected, "rescued": s.rescued, "partials": s.partials}
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(answer, f)


if __name__ == "__main__":
    main()
