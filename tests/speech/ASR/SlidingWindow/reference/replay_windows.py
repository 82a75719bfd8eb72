"""Replays the windows of a sliding-window stream from the decoder's answers.

Written from the description of window processing and transcript state and
of the token revision stream, independently of the C++ recogniser. Input
(JSON, the file named by the first argument):

  config   chunk, left, right (samples), minContext (seconds), threshold
  buffers  the sample count of every buffer handed in, in order
  pieces   token id (as text) -> piece
  windows  the decoder's answer for every window in order: tokens, frames
           (stream frames), confidences, dropped

Output (JSON, the file named by the second argument): for every window its
range, center, the token counts of its revision and the texts after it,
and the final token list and text.
"""

import json
import sys
import unicodedata

MARK = "\u2581"


def piece_of(pieces, token):
    return pieces.get(str(token))


def tokens_to_text(pieces, tokens):
    out = []
    for token in tokens:
        piece = piece_of(pieces, token)
        if not piece or piece == "<unk>":
            continue
        out.append(piece)
    return "".join(out).replace(MARK, " ").strip(" \t")


def starts_word(piece):
    return piece is not None and (piece.startswith(MARK) or piece.startswith(" "))


def stable_count(pieces, tokens):
    last = None
    for index, token in enumerate(tokens):
        if starts_word(piece_of(pieces, token)):
            last = index
    if last is None or last == 0:
        return 0
    return last


def opens_mid_word(pieces, tokens):
    for token in tokens:
        piece = piece_of(pieces, token)
        if not piece or piece == "<unk>":
            continue
        return not starts_word(piece)
    return False


def confidence_of(count, is_empty, confidences):
    if is_empty:
        return 0.1
    if not confidences or len(confidences) != count:
        return 0.5
    mean = sum(confidences) / len(confidences)
    return min(max(mean, 0.1), 1.0)


def words(text):
    return [w for w in text.split(" ") if w]


def is_punct_or_symbol(char):
    return unicodedata.category(char)[0] in "PS"


def join_key(word):
    word = word.lower()
    start, end = 0, len(word)
    while start < end and is_punct_or_symbol(word[start]):
        start += 1
    while end > start and is_punct_or_symbol(word[end - 1]):
        end -= 1
    return word[start:end]


def first_fragment(text):
    stripped = text.lstrip(" ")
    if not stripped:
        return "", ""
    space = stripped.find(" ")
    if space < 0:
        return stripped, ""
    return stripped[:space], stripped[space:].lstrip(" ")


def joining_mid_word_start(previous, window_text, raw_window_text, previous_raw_word):
    fragment, rest = first_fragment(window_text)
    if not fragment:
        return previous, window_text
    if first_fragment(raw_window_text)[0] != fragment:
        return previous, window_text
    length = 0
    while length < len(fragment) and not is_punct_or_symbol(fragment[length]):
        length += 1
    if length > 0:
        previous_words = words(previous)
        last = previous_words[-1] if previous_words else ""
        if join_key(last) != join_key(previous_raw_word):
            fragment = fragment[length:]
    return previous + fragment, rest


def appending(a, b, separator):
    return separator.join(t for t in (a, b) if t)


class Stream:
    def __init__(self, data):
        config = data["config"]
        self.chunk = config["chunk"]
        self.left = config["left"]
        self.right = config["right"]
        self.min_context = config["minContext"]
        self.threshold = config["threshold"]
        self.pieces = data["pieces"]
        self.answers = list(data["windows"])
        self.received = 0
        self.center_start = 0
        self.tokens = []
        self.frames = []
        self.confirmed = ""
        self.volatile = ""
        self.last_rendered_word = None
        self.published_stable = 0
        self.out = []

    def remove_seam_text(self, removed):
        candidates = [removed]
        if self.last_rendered_word is not None:
            candidates.append(self.last_rendered_word)
        for candidate in candidates:
            for name in ("volatile", "confirmed"):
                text = getattr(self, name)
                if text == candidate:
                    setattr(self, name, "")
                    return
                if text.endswith(" " + candidate):
                    setattr(self, name, text[: len(text) - len(candidate) - 1])
                    return

    def process_window(self, start, end):
        answer = self.answers.pop(0)
        previous = len(self.tokens)
        dropped = answer["dropped"]
        if 0 < dropped < len(self.tokens):
            removed = self.tokens[-dropped:]
            del self.tokens[-dropped:]
            del self.frames[len(self.frames) - min(dropped, len(self.frames)):]
            removed_text = tokens_to_text(self.pieces, removed)
            if removed_text:
                self.remove_seam_text(removed_text)

        new = answer["tokens"]
        frames = answer["frames"]
        confidences = answer["confidences"]
        kept = [i for i, t in enumerate(new) if piece_of(self.pieces, t) != "<unk>"]
        text = tokens_to_text(self.pieces, [new[i] for i in kept])
        confidence = confidence_of(len(kept), not text.strip(), [confidences[i] for i in kept])

        retained = len(self.tokens)
        self.tokens.extend(new)
        self.frames.extend(frames[i] if i < len(frames) else -1 for i in range(len(new)))

        context = self.received / 16000.0
        confirm = context >= self.min_context and confidence >= self.threshold

        state_text = text
        if retained > 0 and opens_mid_word(self.pieces, new):
            earlier = self.tokens[:retained]
            trailing = tokens_to_text(self.pieces, earlier[stable_count(self.pieces, earlier):])
            target = "volatile" if self.volatile else "confirmed"
            if getattr(self, target):
                joined, state_text = joining_mid_word_start(getattr(self, target), text, text, trailing)
                setattr(self, target, joined)

        if confirm:
            if self.volatile:
                self.confirmed = appending(self.confirmed, self.volatile, " ")
            self.volatile = state_text
        else:
            self.volatile = appending(self.volatile, state_text, " ")
        text_words = words(text)
        self.last_rendered_word = text_words[-1] if text_words else None

        stable = max(stable_count(self.pieces, self.tokens), self.published_stable)
        self.published_stable = stable
        self.out.append(
            {
                "window": [start, end],
                "center": [self.center_start, min(self.center_start + self.chunk, end)],
                "previous": previous,
                "retained": retained,
                "stable": stable,
                "text": text,
                "confirmed": confirm,
                "confirmedText": self.confirmed,
                "volatileText": self.volatile,
            }
        )

    def append(self, count):
        self.received += count
        while self.received >= self.center_start + self.chunk + self.right:
            start = max(0, self.center_start - self.left)
            self.process_window(start, self.center_start + self.chunk + self.right)
            self.center_start += self.chunk

    def flush(self):
        end = self.received
        while self.center_start < end:
            length = min(end - self.center_start, self.chunk)
            chunk_end = self.center_start + length
            start = max(0, self.center_start - self.left)
            if chunk_end >= end:
                start = min(start, max(0, chunk_end - self.chunk - self.left))
            self.process_window(start, chunk_end)
            self.center_start += length


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        data = json.load(f)
    stream = Stream(data)
    for count in data["buffers"]:
        if count:
            stream.append(count)
    stream.flush()
    result = {
        "windows": stream.out,
        "tokens": stream.tokens,
        "text": tokens_to_text(stream.pieces, stream.tokens),
        "unused": len(stream.answers),
    }
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
