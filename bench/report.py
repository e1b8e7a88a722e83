"""Turns one run of zeljson_bench (JSON output) into ratio tables and an SVG chart
(drawn here, with the standard library only).

Speed ratios are peer time / our time: above 1 means ZelDataStore is faster. Heap is our peak /
nlohmann's peak (below 1 means less memory); Raise is a type violation's cost as a multiple of a
bare throw/catch of std::runtime_error. The scaling series is the time per byte written; thread
scaling is how many times one thread's reads a second N threads do together, the median over
rounds with its quartiles, and the relative scaling is ours over nlohmann's, taken within each
round (the target: at least 1). Hyperfine's results (jq-DOCUMENT.json, optional) give
zeljson against jq. SCALING.json, optional, is a second run (the thread rounds and the JSON Lines
benchmarks, with repetitions interleaved) whose results are taken with the first's; each
--more RUN.json is a further run of the main suite, in a process of its own, whose repetitions
count with the first's. Each --paired PAIRED.json, optional, is a run of the paired benchmarks,
in a process of its own, which time ours and nlohmann's alternating in rounds: the median ratio
over the rounds of all of them pooled, with quartiles, is the headline and the chart's speed bar,
and the cells whose processes' own medians fall on both sides of the target are named under the
table. A run that matched no benchmark (an empty file) counts as none.

Usage: report.py RESULTS.json CHART.svg [--more RUN.json ...] [--scaling SCALING.json]
                 [--paired PAIRED.json ...] [jq-DOCUMENT.json ...]
"""
import json
import math
import os
import statistics
import sys
from xml.sax.saxutils import escape

# (row title, operation, our library, peer); names are <Operation>/<document>/<library>.
VS_NLOHMANN = [
    ("Read", "Read", "ZelDataStore", "nlohmann"),
    ("Write", "Write", "ZelDataStore", "nlohmann"),
    ("Copy", "Copy", "ZelDataStore", "nlohmann"),
    ("==", "Equal", "ZelDataStore", "nlohmann"),
    ("Teardown", "Teardown", "ZelDataStore", "nlohmann"),
]
VS_OTHERS = [
    ("Read/Boost.JSON", "Read", "ZelDataStore", "Boost.JSON"),
    ("Read/RapidJSON-streams", "Read", "ZelDataStore", "RapidJSON-streams"),
    ("Read/RapidJSON-own-stream", "Read", "ZelDataStore-own-stream", "RapidJSON-own-stream"),
    ("Write/Boost.JSON", "Write", "ZelDataStore", "Boost.JSON"),
    ("Write/RapidJSON-streams", "Write", "ZelDataStore", "RapidJSON-streams"),
    ("Write/RapidJSON-own-stream", "Write", "ZelDataStore-own-stream", "RapidJSON-own-stream"),
    ("WriteIndented/nlohmann", "WriteIndented", "ZelDataStore", "nlohmann"),
]
# A caller's buffered stream against the library's own (MemoryInput, StringOutput): 1 is as fast.
VS_OWN_BUFFERED = [
    ("Read/own-buffered", "Read", "ZelDataStore-own-buffered", "ZelDataStore"),
    ("Write/own-buffered", "Write", "ZelDataStore-own-buffered", "ZelDataStore"),
]
# Reading speed of the fastest readers, as bounds rather than peers (simdjson reads into a tape).
ANCHORS = [
    ("Read/Boost.JSON", "Read", "ZelDataStore", "Boost.JSON"),
    ("Read/RapidJSON-DOM", "Read", "ZelDataStore", "RapidJSON-DOM"),
    ("Read/simdjson", "Read", "ZelDataStore", "simdjson"),
]
# A described struct read in one FromStore call against the same members read by hand with the
# typed reads (hand-written time / FromStore time; the target: within 10%).
CONVERT = [("FromStore vs hand-written reads", "Convert", "FromStore", "hand-written")]
# Copies of a document one after another through JsonSequenceReader::Next against Deserialize on
# each copy's own stream (Deserialize time / Next time; the target: within 10%).
SEQUENCE = [("Next vs Deserialize", "Sequence", "Next", "Deserialize"),
            ("Next vs Deserialize, own stream", "Sequence", "Next-own-stream",
             "Deserialize-own-stream")]
# The same two comparisons paired in rounds, as the headline is: (row title, operation) of
# Paired/<operation>/<document>, whose ratio is the second way's time over the first's.
PAIRED_CONVERT = [(CONVERT[0][0], "Convert")]
PAIRED_SEQUENCE = [(SEQUENCE[0][0], "Sequence"), (SEQUENCE[1][0], "Sequence-own-stream")]
# A JSON Lines file of small records: the reader against std::getline and a parse per line,
# FromJson's or nlohmann's.
LINES = [("file", "JsonSequenceReader", "getline+FromJson", "getline + FromJson", ">= 2"),
         ("file", "JsonSequenceReader", "nlohmann", "getline + nlohmann::json::parse", ">= 2"),
         ("in memory", "JsonSequenceReader-memory", "getline+FromJson-memory",
          "getline + FromJson", ">= 2"),
         ("in memory", "JsonSequenceReader-memory", "nlohmann-memory",
          "getline + nlohmann::json::parse", ">= 2")]
HEAP = "Peak heap of one read"
HEAP_FROM_JSON = "Peak heap of one FromJson"
TARGETS = {"Read": ">= 1.5", "Write": ">= 1.0", "Copy": ">= 1.0", "==": ">= 1.0",
           "Teardown": ">= 1.0", HEAP: "<= 1.0", HEAP_FROM_JSON: "<= 1.0",
           **{title: ">= 0.9" for title, _ in PAIRED_CONVERT + PAIRED_SEQUENCE}}
SCALE_LIBRARIES = ["ZelDataStore", "ZelDataStore-Reserve", "nlohmann"]
THREAD_LIBRARIES = ["ZelDataStore", "ZelDataStore-MemoryInput", "nlohmann"]
# (row title, zeljson command, jq command) as named in hyperfine's results.
JQ = [("check vs jq empty", "zeljson check", "jq empty"), ("fmt vs jq -c .", "zeljson fmt", "jq -c")]

COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#17becf"]
FONT = 'font-family="DejaVu Sans, Helvetica, Arial, sans-serif"'


def bar_panel(out, x, y, w, h, groups, series, ylabel, targets=None):
    """Grouped bars on a log2 axis, each rising or falling from the 1.0 line.

    groups: x labels; series: {legend label: {group: ratio}}; targets: {group: ratio} drawn as a
    dashed line over that group. Appends SVG elements to out.
    """
    targets = targets or {}
    values = [v for row in series.values() for v in row.values() if v > 0] + list(targets.values())
    lo = math.floor(math.log2(min(values + [1.0])))
    hi = math.ceil(math.log2(max(values + [2.0])))

    def at(v):
        return y + h - (math.log2(v) - lo) / (hi - lo) * h

    for e in range(lo, hi + 1):
        ty = at(2.0**e)
        color, width = ("#000", 1.2) if e == 0 else ("#ddd", 1)
        out.append(f'<line x1="{x}" y1="{ty:.1f}" x2="{x + w}" y2="{ty:.1f}" stroke="{color}" '
                   f'stroke-width="{width}"/>')
        out.append(f'<text x="{x - 6}" y="{ty + 4:.1f}" text-anchor="end" font-size="11">'
                   f'{2.0**e:g}</text>')
    out.append(f'<text transform="translate({x - 40},{y + h / 2}) rotate(-90)" '
               f'text-anchor="middle" font-size="12">{escape(ylabel)}</text>')
    slot = w / len(groups)
    bar = slot * 0.8 / len(series)
    for g, group in enumerate(groups):
        left = x + g * slot + slot * 0.1
        for i, (label, row) in enumerate(series.items()):
            if row.get(group, 0) > 0:
                top, base = sorted((at(row[group]), at(1.0)))
                out.append(f'<rect x="{left + i * bar:.1f}" y="{top:.1f}" width="{bar - 1:.1f}" '
                           f'height="{base - top:.1f}" fill="{COLORS[i % len(COLORS)]}"><title>'
                           f'{escape(group)} {escape(label)}: {row[group]:.2f}</title></rect>')
        if group in targets:
            ty = at(targets[group])
            out.append(f'<line x1="{left - 3:.1f}" y1="{ty:.1f}" x2="{left + slot * 0.8 + 3:.1f}" '
                       f'y2="{ty:.1f}" stroke="#000" stroke-dasharray="5,3"/>')
        out.append(f'<text x="{left + slot * 0.4:.1f}" y="{y + h + 16}" text-anchor="middle" '
                   f'font-size="12">{escape(group)}</text>')
    lx = x
    for i, label in enumerate(series):
        out.append(f'<rect x="{lx}" y="{y - 20}" width="10" height="10" '
                   f'fill="{COLORS[i % len(COLORS)]}"/>')
        out.append(f'<text x="{lx + 14}" y="{y - 11}" font-size="11">{escape(label)}</text>')
        lx += 24 + 6.5 * len(label)


def write_chart(path, title, docs, vs_nlohmann, speedups, jq_docs, jq):
    """The chart: speed and heap against nlohmann, thread scaling, zeljson against jq."""
    out = [f'<text x="480" y="24" text-anchor="middle" font-size="16">{escape(title)}</text>',
           '<text x="70" y="52" font-size="13">Against nlohmann::json: its time over ours (heap: '
           'its peak over ours). Above 1: ZelDataStore ahead. Dashed: the read target, 1.5</text>']
    bar_panel(out, 70, 90, 870, 280, list(vs_nlohmann), {d: {op: row.get(d, 0) for op, row in
              vs_nlohmann.items()} for d in docs}, "nlohmann / ZelDataStore (log scale)",
              {"read": 1.5})
    if speedups:
        out.append('<text x="70" y="432" font-size="13">Threads, each reading its own 1 MB document'
                   '</text>')
        x, y, w, h = 70, 470, 360, 220
        top = max([n for points in speedups.values() for n, *_ in points] + [1])

        def at(n, speedup):
            return x + (n - 1) / max(top - 1, 1) * w, y + h - speedup / top * h

        for n in range(0, top + 1, 2):
            _, ty = at(1, n)
            out.append(f'<line x1="{x}" y1="{ty:.1f}" x2="{x + w}" y2="{ty:.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{x - 6}" y="{ty + 4:.1f}" text-anchor="end" font-size="11">'
                       f'{n}</text>')
        for n in sorted({n for points in speedups.values() for n, *_ in points}):
            tx, _ = at(n, 0)
            out.append(f'<text x="{tx:.1f}" y="{y + h + 16}" text-anchor="middle" '
                       f'font-size="11">{n}</text>')
        out.append(f'<text x="{x + w / 2}" y="{y + h + 34}" text-anchor="middle" font-size="12">'
                   'threads</text>')
        out.append(f'<text transform="translate({x - 30},{y + h / 2}) rotate(-90)" '
                   'text-anchor="middle" font-size="12">reads a second / one thread\'s</text>')
        (x1, y1), (x2, y2) = at(1, 1), at(top, top)
        out.append(f'<line x1="{x1}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}" stroke="#999" '
                   'stroke-dasharray="5,3"/>')
        lines = [library for library in THREAD_LIBRARIES if library in speedups] + ["linear"]
        for i, library in enumerate(lines):
            color = COLORS[i] if library != "linear" else "#999"
            if library in speedups:
                points = " ".join("%.1f,%.1f" % at(n, s) for n, s, *_ in speedups[library])
                out.append(f'<polyline points="{points}" fill="none" stroke="{color}" '
                           'stroke-width="2"/>')
                out += [f'<circle cx="%.1f" cy="%.1f" r="3" fill="{color}"/>' % at(n, s)
                        for n, s, *_ in speedups[library]]
                # The quartiles over the rounds, as a bar at each count.
                for n, _, low, high in speedups[library]:
                    (bx, by1), (_, by2) = at(n, low), at(n, high)
                    out.append(f'<line x1="{bx:.1f}" y1="{by1:.1f}" x2="{bx:.1f}" '
                               f'y2="{by2:.1f}" stroke="{color}" stroke-width="1"/>')
            out.append(f'<line x1="{x + 10}" y1="{y + 10 + 16 * i}" x2="{x + 30}" '
                       f'y2="{y + 10 + 16 * i}" stroke="{color}" stroke-width="2"/>')
            out.append(f'<text x="{x + 36}" y="{y + 14 + 16 * i}" font-size="11">{library}</text>')
    if jq:
        out.append('<text x="530" y="432" font-size="13">zeljson against jq 1.6: jq time / '
                   'zeljson time</text>')
        bar_panel(out, 530, 470, 410, 220, jq_docs, jq, "jq / zeljson (log scale)")
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="960" height="740" '
           f'viewBox="0 0 960 740" {FONT}>\n<rect width="960" height="740" fill="#fff"/>\n'
           + "\n".join(out) + "\n</svg>\n")
    with open(path, "w") as f:
        f.write(svg)


def read_run(path):
    """One run's JSON; Google Benchmark leaves the file empty when the filter matched nothing."""
    with open(path) as f:
        text = f.read()
    return json.loads(text) if text.strip() else {"context": {}, "benchmarks": []}


def load(path, more=()):
    """Times in seconds, the median over the run's repetitions, each benchmark's counters and its
    samples (seconds, one a repetition). The runs in `more` add their benchmarks; the documents
    and date are the first run's that has them."""
    runs = [read_run(p) for p in [path, *more]]
    benchmarks = list(runs[0]["benchmarks"])
    main_names = {b["name"] for b in benchmarks}
    for extra in runs[1:]:
        benchmarks += extra["benchmarks"]
    samples, counters = {}, {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        # Drop the settings Google Benchmark appends, such as /iterations:1 or /min_time:0.500.
        name = "/".join(part for part in b["name"].split("/") if ":" not in part)
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        samples.setdefault(name, []).append(b["real_time"] * unit)
        counters.setdefault(name, b)
    times = {name: statistics.median(values) for name, values in samples.items()}
    # The headline's count is the main run's; the runs apart print their own.
    repetitions = max((len(v) for name, v in samples.items()
                       if any(n.startswith(name) for n in main_names)), default=0)
    context = next((r["context"] for r in runs if r["context"].get("documents")), {})
    docs = context.get("documents", "").split(",")
    date = context.get("date", "")[:10]
    return [d for d in docs if d], times, counters, samples, repetitions, date


def ratios(docs, times, counters, specs):
    rows = {}
    for title, op, ours, peer in specs:
        for doc in docs:
            a, b = f"{op}/{doc}/{ours}", f"{op}/{doc}/{peer}"
            if a in times and b in times:
                rows.setdefault(title, {})[doc] = times[b] / times[a]
    return rows


def paired(docs, *runs, specs=VS_NLOHMANN):
    """{row title: {document: (median ratio, p25, p75)}} from the counters of Paired/<op>/<doc>
    in each run (one process's, by name), op as `specs` name it: nlohmann's time over ours in each
    round (or the other way's over ours), the rounds of every run pooled. A run without its rounds
    (ratio/round/K) gives its own median and quartiles, the first such run's when none has
    rounds."""
    rows = {}
    for title, op, *_ in specs:
        for doc in docs:
            found = measured(runs, f"Paired/{op}/{doc}")
            pooled = [value for b in found for value in round_ratios(b)]
            if pooled:
                rows.setdefault(title, {})[doc] = median_quartiles(pooled)
            elif found:
                rows.setdefault(title, {})[doc] = (found[0]["ratio"], found[0]["ratio/p25"],
                                                   found[0]["ratio/p75"])
    return rows


def measured(runs, name):
    """The paired benchmark `name` in each run that has its ratio."""
    return [run[name] for run in runs if "ratio" in run.get(name, {})]


def round_ratios(benchmark):
    """The ratios of a paired benchmark's rounds, in order."""
    rounds = [(int(key.rsplit("/", 1)[1]), value) for key, value in benchmark.items()
              if key.startswith("ratio/round/")]
    return [value for _, value in sorted(rounds)]


def median_quartiles(values):
    """(median, p25, p75), interpolated as the benchmarks' own quartiles are."""
    if len(values) == 1:
        return values[0], values[0], values[0]
    low, middle, high = statistics.quantiles(values, n=4, method="inclusive")
    return middle, low, high


def process_medians(docs, runs, specs=VS_NLOHMANN):
    """{row title: {document: [each run's own median]}} of the paired benchmarks."""
    rows = {}
    for title, op, *_ in specs:
        for doc in docs:
            medians = [b["ratio"] for b in measured(runs, f"Paired/{op}/{doc}")]
            if medians:
                rows.setdefault(title, {})[doc] = medians
    return rows


def straddling(docs, medians):
    """The cells whose per-process medians lie on both sides of their target, as
    [(row title, document, lowest, highest)]."""
    cells = []
    for title, row in medians.items():
        target = float(TARGETS[title].split()[1])
        for doc in docs:
            if doc in row and min(row[doc]) < target <= max(row[doc]):
                cells.append((title, doc, min(row[doc]), max(row[doc])))
    return cells


def pooled_from(runs):
    """How many processes a paired table pools, in words."""
    return f"{len(runs)} processes' rounds pooled" if len(runs) > 1 else "one process"


def print_straddling(docs, runs, specs=VS_NLOHMANN):
    """Under a paired table of several runs: the cells whose processes' own medians lie on both
    sides of their target."""
    if len(runs) < 2:
        return
    cells = straddling(docs, process_medians(docs, runs, specs))
    print("Per-process medians on both sides of the target: " + (", ".join(
        f"{title} {doc} {low:.2f}-{high:.2f}" for title, doc, low, high in cells)
        if cells else "none") + ".")


def spread_cell(value):
    ratio, low, high = value
    return f"{ratio:.2f} [{low:.2f}-{high:.2f}]"


def chart_speeds(main_rows, paired_rows):
    """The chart's speed bars by operation: the paired medians where measured, else the unpaired
    ratios."""
    chart = {}
    for title, *_ in VS_NLOHMANN:
        row = dict(main_rows.get(title, {}))
        row.update({doc: cell[0] for doc, cell in paired_rows.get(title, {}).items()})
        if row:
            chart[title.lower()] = row
    return chart


def heap(docs, counters, ours="Heap"):
    row = {}
    for doc in docs:
        a, b = f"{ours}/{doc}/ZelDataStore", f"Heap/{doc}/nlohmann"
        if a in counters and b in counters:
            row[doc] = counters[a]["peak_bytes"] / counters[b]["peak_bytes"]
    return row


def scaling(times, counters):
    """{library: [(megabytes, ns per byte)]} in ascending size."""
    series = {}
    for name, seconds in times.items():
        parts = name.split("/")
        if parts[0] != "WriteScale":
            continue
        size = counters[name]["bytes"]
        series.setdefault(parts[2], []).append((size / 1e6, seconds * 1e9 / size))
    return {library: sorted(points) for library, points in series.items()}


# The documents of the thread rounds (Threads/<size>), in the order printed; the chart draws the
# first.
THREAD_DOCUMENTS = [("1MB", "1 MB"), ("2KB", "2 KB")]


def threads(counters, document="1MB"):
    """{library: [(threads, median speedup over one thread, p25, p75)]} from the counters of
    Threads/<document>, and {library: one thread's reads a second}."""
    run = counters.get(f"Threads/{document}", {})
    speedups, rates = {}, {}
    for library in THREAD_LIBRARIES:
        if f"{library}/reads_per_second" not in run:
            continue
        rates[library] = run[f"{library}/reads_per_second"]
        points = [(1, 1.0, 1.0, 1.0)]
        for key in run:
            parts = key.split("/")
            if len(parts) == 2 and parts[0] == library and parts[1].isdigit():
                points.append((int(parts[1]), run[key], run[key + "/p25"], run[key + "/p75"]))
        speedups[library] = sorted(points)
    return speedups, rates


def relative_threads(counters, document="1MB"):
    """{library: [(threads, median of its speedup over nlohmann's, p25, p75)]} from the counters
    <library>/relative/<n> of Threads/<document>."""
    run = counters.get(f"Threads/{document}", {})
    rows = {}
    for key, value in run.items():
        parts = key.split("/")
        if len(parts) == 3 and parts[1] == "relative" and parts[2].isdigit():
            rows.setdefault(parts[0], []).append(
                (int(parts[2]), value, run[key + "/p25"], run[key + "/p75"]))
    return {library: sorted(rows[library]) for library in THREAD_LIBRARIES if library in rows}


def ratio_spread(ours, peers):
    """Quartiles of peer / ours over every pairing of their repetitions."""
    pairs = sorted(p / o for o in ours for p in peers)
    quartiles = statistics.quantiles(pairs, n=4) if len(pairs) > 1 else pairs * 3
    return quartiles[0], quartiles[2]


def jq_rows(paths):
    """{row title: {document: jq median / zeljson median}} from hyperfine's JSON per document."""
    docs, rows = [], {}
    for path in paths:
        doc = os.path.basename(path)[len("jq-"):-len(".json")]
        with open(path) as f:
            medians = {r["command"]: r["median"] for r in json.load(f)["results"]}
        docs.append(doc)
        for title, ours, peer in JQ:
            if ours in medians and peer in medians:
                rows.setdefault(title, {})[doc] = medians[peer] / medians[ours]
    return docs, rows


def print_two_ways(title, ratio, docs, runs, specs, unpaired):
    """A table of our library against itself: its paired rows (`specs`, pooled over `runs`)
    with their targets and the cells that straddle them, or, where no run has them, the
    unpaired ratios (`unpaired`, medians taken apart)."""
    rows = paired(docs, *runs, specs=specs)
    if rows:
        print(f"\n{title}, paired in rounds ({pooled_from(runs)}):\nmedian of the rounds' "
              f"{ratio} [quartiles].")
        shown = [d for d in docs if any(d in row for row in rows.values())]
        print_table(shown, rows, TARGETS, spread_cell, 19)
        print_straddling(shown, runs, specs)
    elif unpaired:
        shown = [d for d in docs if any(d in row for row in unpaired.values())]
        print(f"\n{title}, unpaired ({ratio}, target >= 0.9):")
        print_table(shown, unpaired)


def print_table(docs, rows, targets=None, cell=lambda value: f"{value:.2f}", column=13):
    width = max(len(t) for t in rows) + 2
    print(f"{'':{width}}" + "".join(f"{doc:>{column}}" for doc in docs))
    for title, row in rows.items():
        cells = "".join(f"{cell(row[d]) if d in row else '-':>{column}}" for d in docs)
        target = f"   (target {targets[title]})" if targets and title in targets else ""
        print(f"{title:{width}}{cells}{target}")


def main(results, svg, jq_paths, more_results=(), paired_results=()):
    docs, times, counters, samples, repetitions, date = load(results, more_results)
    runs = [load(path)[2] for path in paired_results]
    runs = [run for run in runs if run] or [counters]
    paired_rows = paired(docs, *runs)
    main_rows = ratios(docs, times, counters, VS_NLOHMANN)
    main_rows[HEAP] = heap(docs, counters)
    main_rows[HEAP_FROM_JSON] = heap(docs, counters, "HeapFromJson")
    other_rows = ratios(docs, times, counters, VS_OTHERS)
    own_rows = ratios(docs, times, counters, VS_OWN_BUFFERED)
    anchor_rows = ratios(docs, times, counters, ANCHORS)
    convert_rows = ratios(docs, times, counters, CONVERT)
    sequence_rows = ratios(docs, times, counters, SEQUENCE)
    series = scaling(times, counters)
    speedups, _ = threads(counters)
    jq_docs, jq = jq_rows(jq_paths)
    # In the order of the tables above, not of the file names.
    jq_docs.sort(key=lambda d: docs.index(d) if d in docs else len(docs))

    if paired_rows:
        rounds = {doc: int(runs[0][f"Paired/{op}/{doc}"]["rounds"]) for title, op, *_ in
                  VS_NLOHMANN for doc in paired_rows.get(title, {})
                  if f"Paired/{op}/{doc}" in runs[0]}
        usual = statistics.mode(rounds.values()) if rounds else 0
        others = "".join(f", {doc} {n}" for doc, n in rounds.items() if n != usual)
        print(f"vs nlohmann, paired: ours and nlohmann's timed alternating in rounds "
              f"({pooled_from(runs)}, "
              f"{usual} rounds each{others}).\nMedian of the rounds' nlohmann time / ZelDataStore "
              f"time [quartiles] (>1: ZelDataStore faster).")
        print_table(docs, paired_rows, TARGETS, spread_cell, 19)
        print_straddling(docs, runs)
    if any(main_rows.values()):
        gap = "\n" if paired_rows else ""
        print(f"{gap}vs nlohmann, unpaired: medians of {repetitions} repetitions, each library's apart. "
              f"Speed: nlohmann time / ZelDataStore\ntime (>1: ZelDataStore faster). Heap: "
              f"ZelDataStore peak / nlohmann peak (<1: less).")
        print_table(docs, main_rows, TARGETS)
    if other_rows:
        print("\nvs the other peers (peer time / ZelDataStore time). RapidJSON-streams: RapidJSON "
              "alone through the same calls\non MemoryInput/StringOutput; own-stream: a caller's "
              "stream class, reached through the interface.")
        print_table(docs, other_rows)
    if own_rows:
        print("\nA caller's buffered stream (BufferedInput, BufferedOutput) against MemoryInput and "
              "StringOutput\n(their time / its time: 1 is as fast). A StringOutput can take bytes "
              "back, so writing into it\nchecks the tree as it goes; any other stream is checked "
              "whole before its first byte, a second walk.")
        print_table(docs, own_rows, {"Read/own-buffered": ">= 0.9"})
    if anchor_rows:
        print("\nAnchors, reading only (anchor time / ZelDataStore time: the fraction of the "
              "anchor's speed we reach):")
        print_table(docs, anchor_rows)
    print_two_ways("Conversions", "hand-written time / FromStore time", docs, runs,
                   PAIRED_CONVERT, convert_rows)
    print_two_ways("Documents one after another", "Deserialize on each time / Next time", docs,
                   runs, PAIRED_SEQUENCE, sequence_rows)
    for where, ours, peer, title, target in LINES:
        a, b = f"Lines/records/{ours}", f"Lines/records/{peer}"
        if a in times and b in times:
            lines = int(counters[a].get("lines", 0))
            low, high = ratio_spread(samples[a], samples[b])
            print(f"JSON Lines {where}, {lines} records: {title} time / JsonSequenceReader time "
                  f"{times[b] / times[a]:.2f} [{low:.2f}-{high:.2f}] over {len(samples[a])} runs "
                  f"(target {target})")
    for document, size in THREAD_DOCUMENTS:
        sizes, rates = threads(counters, document)
        if not sizes:
            continue
        counts = sorted({n for points in sizes.values() for n, *_ in points})
        rounds = int(counters[f"Threads/{document}"].get("rounds", 0))
        print(f"\nThreads each reading their own {size} document: reads a second over one thread's, "
              f"median of {rounds} rounds\n[quartiles]; one thread's reads a second; "
              f"'/ nlohmann': that speedup over nlohmann's in each\nround (target >= 1.0)")
        relative = relative_threads(counters, document)
        width = max([26] + [len(library) + 11 for library in relative])
        print(f"{'threads':>{width}}" + "".join(f"{n:>18}" for n in counts[1:]) +
              f"{'1 thread':>12}")

        def row(points):
            cells = {n: (s, lo, hi) for n, s, lo, hi in points}
            return "".join(f"{f'{cells[n][0]:.2f} [{cells[n][1]:.2f}-{cells[n][2]:.2f}]':>18}"
                           if n in cells else f"{'-':>18}" for n in counts[1:])

        for library in THREAD_LIBRARIES:
            if library in sizes:
                print(f"{library:>{width}}" + row(sizes[library]) + f"{rates[library]:>12.1f}")
        for library, points in relative.items():
            print(f"{library + ' / nlohmann':>{width}}" + row(points))
    if jq:
        print("\nzeljson vs jq 1.6 (hyperfine medians; jq time / zeljson time, >1: zeljson faster):")
        print_table(jq_docs, jq)
    if series:
        print("\nWriting a mixed document, ns per byte written:")
        sizes = [mb for mb, _ in series.get("ZelDataStore", [])]
        print(f"{'MB':>22}" + "".join(f"{mb:>8.0f}" for mb in sizes))
        for library in SCALE_LIBRARIES:
            if library in series:
                print(f"{library:>22}" + "".join(f"{ns:>8.2f}" for _, ns in series[library]))
    if "Raise/TypeViolation" in times and "Raise/runtime_error" in times:
        raise_cost = times["Raise/TypeViolation"] / times["Raise/runtime_error"]
        print(f"\nType violation raised and caught: {times['Raise/TypeViolation'] * 1e6:.2f} us, "
              f"{raise_cost:.1f}x a bare std::runtime_error throw/catch "
              f"({times['Raise/runtime_error'] * 1e6:.2f} us)")
        if "Raise/GetCallStack" in times:
            print(f"  of which the call stack capture: {times['Raise/GetCallStack'] * 1e6:.2f} us")

    if not docs:
        return
    # Heap turned over (nlohmann's peak / ours) so that every bar reads the same way: above 1 is
    # ZelDataStore ahead.
    chart = chart_speeds(main_rows, paired_rows)
    chart["peak heap"] = {doc: 1 / r for doc, r in main_rows[HEAP].items()}
    how = f"medians of {repetitions} repetitions"
    if paired_rows:
        pooled = f" of {len(runs)} processes" if len(runs) > 1 else ""
        how = f"speed paired in rounds{pooled}" + (f", heap {how}" if main_rows[HEAP] else "")
    write_chart(svg, f"ZelDataStore against its peers, {date}, {how}", docs, chart, speedups,
                jq_docs, jq)
    print(f"\nChart: {svg}")


if __name__ == "__main__":
    rest, more, pairs = sys.argv[3:], [], []
    for flag in ("--more", "--scaling", "--paired"):
        while flag in rest:
            at = rest.index(flag)
            more.append(rest[at + 1])
            if flag == "--paired":
                pairs.append(rest[at + 1])
            del rest[at:at + 2]
    main(sys.argv[1], sys.argv[2], rest, more, pairs)
