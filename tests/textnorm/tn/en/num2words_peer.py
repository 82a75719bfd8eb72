"""Words of seeded random integers up to 10^18 and of the ordinals 1 to
1,000 by python3-num2words, with "and", commas and hyphens removed: one
line per number, "<kind> <value>\t<words>"."""

import random

from num2words import num2words


def plain(words):
    return " ".join(w for w in words.replace(",", "").replace("-", " ").split() if w != "and")


def main():
    rng = random.Random(20241225)
    values = [rng.randint(0, 10**18) for _ in range(1000)]
    # Small and mid-sized values too, where the hundreds and teens live.
    values += [rng.randint(0, 10 ** rng.randint(1, 17)) for _ in range(1000)]
    for v in values:
        print("cardinal %d\t%s" % (v, plain(num2words(v))))
    for v in range(1, 1001):
        print("ordinal %d\t%s" % (v, plain(num2words(v, to="ordinal"))))


if __name__ == "__main__":
    main()
