"""Writes the generated benchmark documents into a folder: the same bytes on every run and machine.

  strings.json  about 7 MB of records that are mostly text: escapes, \\u sequences, raw UTF-8
  ints.json     about 6 MB of arrays of integers of every magnitude and sign
  wide.json     one object of 1,000,000 members, keys in random order (about 27 MB)
  deep.json     an array of chains nested 1,000 levels deep, objects and arrays in turn
  small.json    an API response of about 1 KB, which the benchmarks handle 100,000 times a run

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


def deep(chains, levels):
    """Each chain alternates objects and arrays, a scalar or two at every level."""
    random = Random(4)
    out = []
    for c in range(chains):
        opened = []
        parts = []
        for level in range(levels - 1):  # the top-level array is the first level
            if level % 2 == 0:
                parts.append('{"id":%d,"name":%s,"next":' % (random.below(1 << 20), text(random, 1)))
                opened.append("}")
            else:
                parts.append("[%s,%s," % (str(integer(random)), "true" if random.below(2) else "null"))
                opened.append("]")
        parts.append("0")
        out.append("".join(parts) + "".join(reversed(opened)))
    return "[" + ",".join(out) + "]"


def small():
    """One account as a web API returns it: short keys, ids, URLs, dates, flags, a few arrays."""
    random = Random(5)
    base = "https://api.example.com/users/%d" % random.below(1 << 24)
    fields = [
        '"id":%d' % random.below(1 << 40), '"login":"zel-user"', '"node_id":"MDQ6VXNlcjE4MzA5Mg=="',
        '"avatar_url":"https://avatars.example.com/u/183092?v=4"', '"url":"%s"' % base,
        '"html_url":"https://example.com/zel-user"', '"followers_url":"%s/followers"' % base,
        '"repos_url":"%s/repos"' % base, '"type":"User"', '"site_admin":false',
        '"name":"Zel D. Store"', '"company":null', '"blog":"https://zel.example.org"',
        '"location":"Z\\u00fcrich, Schweiz"', '"email":null', '"hireable":true',
        '"bio":"Builds JSON trees.\\nLikes \\"fast\\" code."', '"public_repos":%d' % random.below(500),
        '"followers":%d' % random.below(100000), '"following":%d' % random.below(1000),
        '"created_at":"2011-01-25T18:44:36Z"', '"updated_at":"2024-11-02T09:12:54Z"',
        '"score":%.17g' % ((random.next() >> 11) / float(1 << 53)),
        '"plan":{"name":"pro","space":976562499,"collaborators":0,"private_repos":9999}',
        '"labels":[%s]' % ",".join('{"id":%d,"name":%s,"color":"%06x","default":%s}'
                                   % (random.below(1 << 30), text(random, 1), random.below(1 << 24),
                                      "true" if random.below(2) else "false") for _ in range(4)),
        '"permissions":{"admin":false,"maintain":false,"push":true,"triage":true,"pull":true}',
        '"topics":["json","cpp","parser","benchmark"]', '"ratio":[0.25,1.5,-3.75e-3]',
    ]
    return "{" + ",".join(fields) + "}"


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, document in (("strings", strings(7 * 1000 * 1000)), ("ints", ints(6 * 1000 * 1000)),
                           ("wide", wide(1000 * 1000)), ("deep", deep(100, 1000)),
                           ("small", small())):
        with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8", newline="") as f:
            f.write(document)


if __name__ == "__main__":
    main(sys.argv[1])
