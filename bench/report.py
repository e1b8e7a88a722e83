"""Turns one run of zeljson_bench (JSON output) into ratio tables and a chart.

Speed ratios are peer time / our time: above 1 means ZelDataStore is faster. Heap is our peak /
nlohmann's peak (below 1 means less memory); Raise is a type violation's cost as a multiple of a
bare throw/catch of std::runtime_error. The scaling series is the time per byte written; thread
scaling is how many times one thread's reads a second N threads do together. Hyperfine's results
(jq-DOCUMENT.json, optional) give zeljson against jq.

Usage: report.py RESULTS.json CHART.png [jq-DOCUMENT.json ...]
"""
import json
import os
import statistics
import sys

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
# A JSON Lines file of small records: std::getline + FromJson per line against the reader.
LINES = [("file", "JsonSequenceReader", "getline+FromJson"),
         ("in memory", "JsonSequenceReader-memory", "getline+FromJson-memory")]
HEAP = "Peak heap of one read"
HEAP_FROM_JSON = "Peak heap of one FromJson"
TARGETS = {"Read": ">= 1.5", "Write": ">= 1.0", "Copy": ">= 1.0", "==": ">= 1.0",
           "Teardown": ">= 1.0", HEAP: "<= 1.0", HEAP_FROM_JSON: "<= 1.0"}
SCALE_LIBRARIES = ["ZelDataStore", "ZelDataStore-Reserve", "nlohmann"]
THREAD_LIBRARIES = ["ZelDataStore", "nlohmann"]
# (row title, zeljson command, jq command) as named in hyperfine's results.
JQ = [("check vs jq empty", "zeljson check", "jq empty"), ("fmt vs jq -c .", "zeljson fmt", "jq -c")]


def load(path):
    """Times in seconds, the median over the run's repetitions, and each benchmark's counters."""
    with open(path) as f:
        run = json.load(f)
    samples, counters = {}, {}
    for b in run["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        # Drop the settings Google Benchmark appends, such as /iterations:1 or /min_time:0.500.
        name = "/".join(part for part in b["name"].split("/") if ":" not in part)
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        samples.setdefault(name, []).append(b["real_time"] * unit)
        counters.setdefault(name, b)
    times = {name: statistics.median(values) for name, values in samples.items()}
    repetitions = max((len(v) for v in samples.values()), default=0)
    docs = run["context"].get("documents", "").split(",")
    return [d for d in docs if d], times, counters, repetitions


def ratios(docs, times, counters, specs):
    rows = {}
    for title, op, ours, peer in specs:
        for doc in docs:
            a, b = f"{op}/{doc}/{ours}", f"{op}/{doc}/{peer}"
            if a in times and b in times:
                rows.setdefault(title, {})[doc] = times[b] / times[a]
    return rows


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


def threads(times):
    """{library: [(threads, speedup over one thread)]}: Threads/<n>/<library>/real_time."""
    per = {}
    for name, seconds in times.items():
        parts = name.split("/")
        if parts[0] == "Threads":
            per.setdefault(parts[2], {})[int(parts[1])] = seconds
    return {library: [(n, counts[1] / t) for n, t in sorted(counts.items())]
            for library, counts in per.items() if 1 in counts}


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


def print_table(docs, rows, targets=None):
    width = max(len(t) for t in rows) + 2
    print(f"{'':{width}}" + "".join(f"{doc:>13}" for doc in docs))
    for title, row in rows.items():
        cells = "".join(f"{row[d]:>13.2f}" if d in row else f"{'-':>13}" for d in docs)
        target = f"   (target {targets[title]})" if targets and title in targets else ""
        print(f"{title:{width}}{cells}{target}")


def main(results, png, jq_paths):
    docs, times, counters, repetitions = load(results)
    main_rows = ratios(docs, times, counters, VS_NLOHMANN)
    main_rows[HEAP] = heap(docs, counters)
    main_rows[HEAP_FROM_JSON] = heap(docs, counters, "HeapFromJson")
    other_rows = ratios(docs, times, counters, VS_OTHERS)
    own_rows = ratios(docs, times, counters, VS_OWN_BUFFERED)
    anchor_rows = ratios(docs, times, counters, ANCHORS)
    convert_rows = ratios(docs, times, counters, CONVERT)
    sequence_rows = ratios(docs, times, counters, SEQUENCE)
    series = scaling(times, counters)
    speedups = threads(times)
    jq_docs, jq = jq_rows(jq_paths)

    print(f"vs nlohmann, medians of {repetitions} repetitions. Speed: nlohmann time / ZelDataStore "
          f"time (>1: ZelDataStore faster). Heap: ZelDataStore peak / nlohmann peak (<1: less).")
    print_table(docs, main_rows, TARGETS)
    if other_rows:
        print("\nvs the other peers (peer time / ZelDataStore time). RapidJSON-streams: RapidJSON "
              "alone through the same calls\non MemoryInput/StringOutput; own-stream: a caller's "
              "stream class, reached through the interface.")
        print_table(docs, other_rows)
    if own_rows:
        print("\nA caller's buffered stream (BufferedInput, BufferedOutput) against MemoryInput and "
              "StringOutput\n(their time / its time: 1 is as fast).")
        print_table(docs, own_rows, {title: ">= 0.9" for title in own_rows})
    if anchor_rows:
        print("\nAnchors, reading only (anchor time / ZelDataStore time: the fraction of the "
              "anchor's speed we reach):")
        print_table(docs, anchor_rows)
    if convert_rows:
        print("\nConversions (hand-written time / FromStore time, target >= 0.9):")
        print_table([d for d in docs if d in convert_rows[CONVERT[0][0]]], convert_rows)
    if sequence_rows:
        print("\nDocuments one after another (Deserialize on each time / Next time, target >= 0.9):")
        print_table([d for d in docs if d in sequence_rows[SEQUENCE[0][0]]], sequence_rows)
    for where, ours, peer in LINES:
        a, b = f"Lines/records/{ours}", f"Lines/records/{peer}"
        if a in times and b in times:
            lines = int(counters[a].get("lines", 0))
            print(f"JSON Lines {where}, {lines} records: getline + FromJson time / "
                  f"JsonSequenceReader time {times[b] / times[a]:.2f} (target >= 2)")
    if speedups:
        counts = sorted({n for points in speedups.values() for n, _ in points})
        print("\nThreads each reading their own 1 MB document: reads a second over one thread's")
        print(f"{'threads':>22}" + "".join(f"{n:>8}" for n in counts))
        for library in THREAD_LIBRARIES:
            if library in speedups:
                cells = dict(speedups[library])
                print(f"{library:>22}" + "".join(f"{cells[n]:>8.2f}" if n in cells else f"{'-':>8}"
                                                 for n in counts))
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
    raise_cost = None
    if "Raise/TypeViolation" in times and "Raise/runtime_error" in times:
        raise_cost = times["Raise/TypeViolation"] / times["Raise/runtime_error"]
        print(f"\nType violation raised and caught: {times['Raise/TypeViolation'] * 1e6:.2f} us, "
              f"{raise_cost:.1f}x a bare std::runtime_error throw/catch "
              f"({times['Raise/runtime_error'] * 1e6:.2f} us)")
        if "Raise/GetCallStack" in times:
            print(f"  of which the call stack capture: {times['Raise/GetCallStack'] * 1e6:.2f} us")

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("python3-matplotlib missing: no chart", file=sys.stderr)
        return
    fig, axes = plt.subplots(4, 2, figsize=(14, 17))
    colors = plt.get_cmap("tab10").colors

    def bars(ax, rows, ylabel, title, target, columns=docs):
        n = max(len(rows), 1)
        width = 0.8 / n
        for i, (label, row) in enumerate(rows.items()):
            xs = [d + (i - (n - 1) / 2) * width for d in range(len(columns))]
            ax.bar(xs, [row.get(doc, 0) for doc in columns], width, label=label,
                   color=colors[i % len(colors)])
        ax.axhline(1.0, color="black", linewidth=0.8)
        if target is not None:
            ax.axhline(target, color="gray", linewidth=0.8, linestyle="--")
        ax.set_xticks(range(len(columns)))
        ax.set_xticklabels(columns, fontsize=8)
        ax.set_ylabel(ylabel)
        ax.set_title(title, fontsize=10)
        ax.legend(fontsize=7, ncol=2, loc="upper left")

    speed = {k: v for k, v in main_rows.items() if k not in (HEAP, HEAP_FROM_JSON)}
    bars(axes[0][0], speed, "nlohmann time / ZelDataStore time",
         "Speed vs nlohmann::json (higher is better; dashed: read target 1.5)", 1.5)
    bars(axes[0][1], other_rows, "peer time / ZelDataStore time",
         "Speed vs the other peers (higher is better)", None)
    ax = axes[2][0]
    bars(ax, anchor_rows, "anchor time / ZelDataStore time",
         "Reading vs the anchors (fraction of their speed; higher is better)", None)
    ax.set_yscale("log")
    bars(axes[2][1], jq, "jq time / zeljson time",
         "zeljson check / fmt vs jq empty / jq -c . (higher is better)", None, jq_docs)
    bars(axes[1][0], {k: main_rows[k] for k in (HEAP, HEAP_FROM_JSON)},
         "ZelDataStore peak / nlohmann peak",
         "Peak heap of one read vs nlohmann (lower is better; dashed: target 1.5)", 1.5)
    ax = axes[1][1]
    for i, library in enumerate(SCALE_LIBRARIES):
        if library in series:
            ax.plot([mb for mb, _ in series[library]], [ns for _, ns in series[library]], marker="o",
                    label=library, color=colors[i])
    ax.set_xscale("log")
    ax.set_ylim(bottom=0)
    ax.set_xlabel("document size, MB")
    ax.set_ylabel("ns per byte written")
    ax.set_title("Writing as the output grows (lower is better; flat is the goal)", fontsize=10)
    ax.legend(fontsize=7)
    ax = axes[3][0]
    for i, library in enumerate(THREAD_LIBRARIES):
        if library in speedups:
            ax.plot([n for n, _ in speedups[library]], [x for _, x in speedups[library]],
                    marker="o", label=library, color=colors[i])
    if speedups:
        top = max(n for points in speedups.values() for n, _ in points)
        ax.plot([1, top], [1, top], color="gray", linewidth=0.8, linestyle="--", label="linear")
    ax.set_xlabel("threads, each reading its own 1 MB document")
    ax.set_ylabel("reads a second over one thread's")
    ax.set_title("Thread scaling (higher is better)", fontsize=10)
    ax.legend(fontsize=7)
    axes[3][1].axis("off")
    fig.suptitle(f"ZelDataStore against its peers, medians of {repetitions} repetitions"
                 + (f"; type violation: {raise_cost:.1f}x a bare throw/catch" if raise_cost else ""))
    fig.tight_layout()
    fig.savefig(png, dpi=100)
    print(f"\nChart: {png}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
