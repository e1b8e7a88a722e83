"""Writes the generated benchmark documents into a folder: the same bytes on every run and machine.

  strings.json  about 7 MB of records that are mostly text: escapes, \\u sequences, raw UTF-8
  ints.json     about 6 MB of arrays of integers of every magnitude and sign
  wide.json     one object of 100,000 members, keys in random order

Usage: python3 make_documents.py FOLDER
"""
import os
import sys

MASK = (1 << 64) - 1


class Random:
    """xorshift64*, spelled out so that no library version changes the documents."""

    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        s = self.state
        s ^= s >> 12
        s ^= (s << 25) & MASK
        s ^= s >> 27
        self.state = s
        return (s * 0x2545F4914F6CDD1D) & MASK

    def below(self, n):
        return self.next() % n


# JSON string bodies, already escaped where needed.
PIECES = ["alpha", "beta", "gamma", "delta", "caf\u00e9", "na\u00efve", "\u4e2d\u6587\u5b57",
          "\u043f\u0440\u0438\u0432\u0435\u0442", "\U0001F600", "\\\"quoted\\\"", "tab\\there",
          "line\\nbreak", "back\\\\slash", "\\u00e9t\\u00e9", "\\ud83d\\ude80", "slash\\/",
          "lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"]


def text(random, words):
    return '"' + " ".join(PIECES[random.below(len(PIECES))] for _ in range(words)) + '"'


def strings(size):
    random = Random(1)
    out, total = [], 0
    while total < size:
        record = ('{"id":"r%d","title":%s,"body":%s,"author":%s,"tags":[%s]}'
                  % (random.below(1 << 32), text(random, 1 + random.below(4)),
                     text(random, 8 + random.below(40)), text(random, 2),
                     ",".join(text(random, 1) for _ in range(random.below(5)))))
        out.append(record)
        total += len(record.encode()) + 1
    return '{"kind":"strings","records":[' + ",".join(out) + "]}"


def integer(random):
    bits = random.below(64)
    value = random.next() >> (64 - bits) if bits else 0
    if value >= 1 << 63:
        value -= 1 << 63
    return -value if random.below(3) == 0 else value


def ints(size):
    random = Random(2)
    rows, total = [], 0
    while total < size:
        row = "[" + ",".join(str(integer(random)) for _ in range(8 + random.below(120))) + "]"
        rows.append(row)
        total += len(row) + 1
    return '{"kind":"ints","rows":[' + ",".join(rows) + "]}"


def wide(count):
    random = Random(3)
    keys = ["k%08x_%d" % (random.next() >> 32, i) for i in range(count)]
    for i in range(count - 1, 0, -1):  # Fisher-Yates: members in random order
        j = random.below(i + 1)
        keys[i], keys[j] = keys[j], keys[i]
    values = []
    for key in keys:
        kind = random.below(4)
        if kind == 0:
            value = str(integer(random))
        elif kind == 1:
            value = text(random, 1 + random.below(3))
        elif kind == 2:
            value = "true" if random.below(2) else "false"
        else:
            value = "%.17g" % ((random.next() >> 11) / float(1 << 53) * 1e4)
        values.append('"%s":%s' % (key, value))
    return "{" + ",".join(values) + "}"


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, document in (("strings", strings(7 * 1000 * 1000)), ("ints", ints(6 * 1000 * 1000)),
                           ("wide", wide(100 * 1000))):
        with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8", newline="") as f:
            f.write(document)


if __name__ == "__main__":
    main(sys.argv[1])
