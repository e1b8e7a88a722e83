"""Turns one run of zeljson_bench (JSON output) into ratio tables and a bar chart.

Speed ratios are peer time / our time: above 1 means ZelDataStore is faster. Heap is our peak /
nlohmann's peak (below 1 means less memory); Raise is a type violation's cost as a multiple of a
bare throw/catch of std::runtime_error.
"""
import json
import statistics
import sys

# (column title, our benchmark, peer benchmark); names are <Operation>/<document>/<library>.
SPEED = [
    ("Read/nlohmann", "Read", "ZelDataStore", "nlohmann"),
    ("Read/Boost.JSON", "Read", "ZelDataStore", "Boost.JSON"),
    ("Read/RapidJSON-streams", "Read", "ZelDataStore", "RapidJSON-streams"),
    ("Write/nlohmann", "Write", "ZelDataStore", "nlohmann"),
    ("Write/Boost.JSON", "Write", "ZelDataStore", "Boost.JSON"),
    ("Write/RapidJSON-streams", "Write", "ZelDataStore", "RapidJSON-streams"),
    ("WriteIndented/nlohmann", "WriteIndented", "ZelDataStore", "nlohmann"),
    ("Copy/nlohmann", "Copy", "ZelDataStore", "nlohmann"),
    ("Equal/nlohmann", "Equal", "ZelDataStore", "nlohmann"),
]
TARGETS = {"Read/nlohmann": 1.5, "Write/nlohmann": 1.0, "Read/RapidJSON-streams": 0.8,
           "Write/RapidJSON-streams": 0.8}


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


def main(results, png):
    docs, times, counters, repetitions = load(results)
    rows = []
    for doc in docs:
        row = {}
        for title, op, ours, peer in SPEED:
            a, b = f"{op}/{doc}/{ours}", f"{op}/{doc}/{peer}"
            if a in times and b in times:
                row[title] = times[b] / times[a]
        a, b = f"Heap/{doc}/ZelDataStore", f"Heap/{doc}/nlohmann"
        if a in counters and b in counters:
            row["Heap/nlohmann"] = counters[a]["peak_bytes"] / counters[b]["peak_bytes"]
        rows.append((doc, row))
    columns = [t for t, *_ in SPEED] + ["Heap/nlohmann"]

    print(f"Speed: peer time / ZelDataStore time (>1: ZelDataStore faster), medians of "
          f"{repetitions} repetitions. Heap: ZelDataStore peak / nlohmann peak (<1: less memory).")
    width = max(len(c) for c in columns)
    print(f"{'':{width}}" + "".join(f"{doc:>14}" for doc, _ in rows))
    for c in columns:
        cells = "".join(f"{row[c]:>14.2f}" if c in row else f"{'-':>14}" for _, row in rows)
        target = f"   (target >= {TARGETS[c]})" if c in TARGETS else ""
        print(f"{c:{width}}{cells}{target}")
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
    fig, ax = plt.subplots(figsize=(12, 5.5))
    n = len(columns)
    bar = 0.8 / n
    colors = plt.get_cmap("tab10").colors
    for i, c in enumerate(columns):
        xs = [d + (i - (n - 1) / 2) * bar for d in range(len(rows))]
        ys = [row.get(c, 0) for _, row in rows]
        ax.bar(xs, ys, bar, label=c + (" (ours/peer, lower better)" if c.startswith("Heap") else ""),
               color=colors[i % len(colors)])
    ax.axhline(1.0, color="black", linewidth=0.8)
    ax.set_xticks(range(len(rows)))
    ax.set_xticklabels([doc for doc, _ in rows])
    ax.set_ylabel("peer time / ZelDataStore time")
    title = f"ZelDataStore against its peers, medians of {repetitions} repetitions (higher is faster)"
    if raise_cost is not None:
        title += f"\ntype violation: {raise_cost:.1f}x a bare throw/catch"
    ax.set_title(title)
    ax.legend(fontsize=8, ncol=3, loc="upper left")
    fig.tight_layout()
    fig.savefig(png, dpi=110)
    print(f"\nChart: {png}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
