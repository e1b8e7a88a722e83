"""Checks the figures report.py draws from the thread rounds, the interleaved runs and the
paired rounds."""
import contextlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402


class ThreadFigures(unittest.TestCase):
    def test_speedups_start_at_one_thread_and_keep_their_quartiles(self):
        run = {"ZelDataStore/reads_per_second": 100.0, "ZelDataStore/8": 5.0,
               "ZelDataStore/8/p25": 4.5, "ZelDataStore/8/p75": 5.5, "ZelDataStore/2": 1.9,
               "ZelDataStore/2/p25": 1.8, "ZelDataStore/2/p75": 2.0, "rounds": 15}
        speedups, rates = report.threads({"Threads/1MB": run})
        self.assertEqual(speedups, {"ZelDataStore": [(1, 1.0, 1.0, 1.0), (2, 1.9, 1.8, 2.0),
                                                      (8, 5.0, 4.5, 5.5)]})
        self.assertEqual(rates, {"ZelDataStore": 100.0})
        self.assertEqual(report.threads({"Threads/1MB": run}, "2KB"), ({}, {}))

    def test_relative_scaling_is_a_row_of_its_own_under_the_speedups(self):
        run = {"name": "Threads/1MB/iterations:1/repeats:1", "run_type": "iteration",
               "time_unit": "s", "real_time": 50.0, "rounds": 15}
        for library, rate, speedup in (("ZelDataStore", 60.0, 6.3),
                                       ("ZelDataStore-MemoryInput", 58.0, 6.1),
                                       ("nlohmann", 37.0, 6.8)):
            run[f"{library}/reads_per_second"] = rate
            for n in (2, 8):
                at = f"{library}/{n}"
                run.update({at: speedup * n / 8, at + "/p25": 0.0, at + "/p75": 9.0})
        run.update({"ZelDataStore-MemoryInput/relative/8": 0.9,
                    "ZelDataStore-MemoryInput/relative/8/p25": 0.8,
                    "ZelDataStore-MemoryInput/relative/8/p75": 1.0,
                    "ZelDataStore/relative/8": 0.93, "ZelDataStore/relative/8/p25": 0.9,
                    "ZelDataStore/relative/8/p75": 0.97, "ZelDataStore/relative/2": 1.02,
                    "ZelDataStore/relative/2/p25": 1.0, "ZelDataStore/relative/2/p75": 1.05})
        relative = report.relative_threads({"Threads/1MB": run})
        self.assertEqual(list(relative), ["ZelDataStore", "ZelDataStore-MemoryInput"])
        self.assertEqual(relative["ZelDataStore"], [(2, 1.02, 1.0, 1.05), (8, 0.93, 0.9, 0.97)])
        # The relative counters are no library's speedup.
        speedups, _ = report.threads({"Threads/1MB": run})
        self.assertEqual([n for n, *_ in speedups["ZelDataStore"]], [1, 2, 8])
        with tempfile.TemporaryDirectory() as folder:
            main, scaling = os.path.join(folder, "results.json"), os.path.join(folder, "s.json")
            open(main, "w").close()
            small = {key: value for key, value in run.items() if "MemoryInput/relative" not in key}
            small.update({"name": "Threads/2KB/iterations:1/repeats:1",
                          "ZelDataStore/relative/8": 1.1})
            with open(scaling, "w") as f:
                json.dump({"context": {}, "benchmarks": [run, small]}, f)
            out = subprocess.run([sys.executable, report.__file__, main,
                                  os.path.join(folder, "chart.svg"), "--scaling", scaling],
                                 check=True, capture_output=True, text=True).stdout.splitlines()
        starts = [i for i, line in enumerate(out) if line.startswith("Threads")]
        table, second = out[starts[0]:starts[1]], out[starts[1]:]
        self.assertIn("2 KB", second[0])
        self.assertEqual([line.split()[5] for line in second
                          if line.lstrip().startswith("Zel") and "/ nlohmann" in line], ["1.10"])
        lines = [line for line in table if line.lstrip().startswith(("threads", "nlohmann", "Zel"))]
        # The columns line up under the header, however long a row's label.
        self.assertEqual([len(line) for line in lines],
                         [len(lines[0])] * 4 + [len(lines[0]) - 12] * 2)
        rows = [line.split() for line in lines[1:]]
        self.assertEqual(rows[2][:2], ["nlohmann", "1.70"])
        self.assertEqual(rows[3], ["ZelDataStore", "/", "nlohmann", "1.02", "[1.00-1.05]", "0.93",
                                   "[0.90-0.97]"])
        self.assertEqual(rows[4], ["ZelDataStore-MemoryInput", "/", "nlohmann", "-", "0.90",
                                   "[0.80-1.00]"])
        self.assertEqual(len(rows), 5)  # none for nlohmann against itself
        self.assertIn("target >= 1.0", " ".join(table))

    def test_ratio_spread_is_the_quartiles_over_every_pairing(self):
        low, high = report.ratio_spread([1.0, 2.0], [2.0, 4.0])  # ratios 1, 2, 2, 4
        self.assertEqual((low, high), (1.25, 3.5))
        self.assertEqual(report.ratio_spread([2.0], [3.0]), (1.5, 1.5))


def paired_benchmark(op, doc, ratio, low, high, rounds=15):
    """A paired benchmark as Google Benchmark's JSON output has it."""
    return {"name": f"Paired/{op}/{doc}/iterations:1/repeats:1", "run_type": "iteration",
            "time_unit": "s", "real_time": 2.0, "ratio": ratio, "ratio/p25": low,
            "ratio/p75": high, "rounds": rounds, "ZelDataStore/seconds": 1e-3,
            "nlohmann/seconds": ratio * 1e-3}


def with_rounds(benchmark, rounds):
    """The benchmark with its rounds' ratios, its median and quartiles as the benchmark has
    them, and its rounds counted."""
    benchmark = dict(benchmark, rounds=len(rounds))
    benchmark["ratio"], benchmark["ratio/p25"], benchmark["ratio/p75"] = (
        report.median_quartiles(rounds))
    benchmark.update({f"ratio/round/{k}": value for k, value in enumerate(rounds, 1)})
    return benchmark


# Two processes whose own medians (0.93, 1.10) lie on either side of copy's target and apart from
# the median of their rounds pooled, 1.02 [0.94-1.12]; twitter stays above it in both.
CONTEXT = {"documents": "citm,twitter", "date": "2026-12-25T17:00:00"}
FIRST = [with_rounds(paired_benchmark("Copy", "citm", 0, 0, 0), [1.20, 0.90, 0.94, 0.92]),
         with_rounds(paired_benchmark("Copy", "twitter", 0, 0, 0), [1.3, 1.4])]
SECOND = [with_rounds(paired_benchmark("Copy", "citm", 0, 0, 0), [1.02, 1.14, 1.10, 0.96, 1.12]),
          with_rounds(paired_benchmark("Copy", "twitter", 0, 0, 0), [1.2, 1.5, 1.6])]


class PairedFigures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, run):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(json.dumps(run) if run is not None else "")
        return path

    def test_rows_come_from_the_paired_run_when_the_main_run_matched_nothing(self):
        main = self.write("results.json", None)  # a filter of Paired leaves the main run empty
        run = self.write("paired.json", {
            "context": {"documents": "canada,strings,deep", "date": "2026-12-25T14:00:00"},
            "benchmarks": [paired_benchmark("Copy", "canada", 1.08, 1.06, 1.11),
                           paired_benchmark("Equal", "strings", 0.70, 0.67, 0.74),
                           paired_benchmark("Write", "elsewhere", 9.0, 8.0, 10.0),
                           dict(paired_benchmark("Read", "deep", 1.9, 1.8, 2.0),
                                error_occurred=True)]})
        docs, times, counters, _, _, date = report.load(main, [run])
        self.assertEqual((docs, date), (["canada", "strings", "deep"], "2026-12-25"))
        self.assertEqual(report.paired(docs, counters),
                         {"Copy": {"canada": (1.08, 1.06, 1.11)},
                          "==": {"strings": (0.70, 0.67, 0.74)}})

    def test_the_paired_table_is_printed_first_and_the_unpaired_one_titled_as_such(self):
        context = {"documents": "canada", "date": "2026-12-25"}
        unpaired = [{"name": f"Copy/canada/{library}", "run_type": "iteration", "time_unit": "ms",
                     "real_time": time} for library, time in (("ZelDataStore", 2.0),
                                                               ("nlohmann", 3.0))]
        main = self.write("results.json", {"context": context, "benchmarks": unpaired})
        run = self.write("paired.json", {"context": context, "benchmarks": [
            paired_benchmark("Copy", "canada", 1.08, 1.06, 1.11)]})
        chart = os.path.join(self.dir.name, "chart.svg")
        out = subprocess.run([sys.executable, report.__file__, main, chart, "--paired", run],
                             check=True, capture_output=True, text=True).stdout.splitlines()
        self.assertTrue(out[0].startswith("vs nlohmann, paired"), out)
        copies = [line.split()[1:4] for line in out if line.startswith("Copy")]
        self.assertEqual(copies, [["1.08", "[1.06-1.11]", "(target"], ["1.50", "(target", ">="]])
        self.assertTrue(any(line.startswith("vs nlohmann, unpaired") for line in out))
        with open(chart) as f:
            self.assertIn("copy canada: 1.08", f.read())
        # With the paired run alone (a filter of Paired), no table of dashes stands for the rest.
        empty = self.write("empty.json", None)
        out = subprocess.run([sys.executable, report.__file__, empty, chart, "--paired", run],
                             check=True, capture_output=True, text=True).stdout
        self.assertNotIn("unpaired", out)

    def test_rounds_of_all_processes_are_pooled(self):
        first = {"Paired/Copy/" + b["name"].split("/")[2]: b for b in FIRST}
        second = {"Paired/Copy/" + b["name"].split("/")[2]: b for b in SECOND}
        def rounded(values):
            return tuple(round(value, 6) for value in values)

        self.assertEqual(rounded((first["Paired/Copy/citm"]["ratio"],
                                  second["Paired/Copy/citm"]["ratio"])), (0.93, 1.10))
        rows = report.paired(["citm", "twitter"], first, second)
        self.assertEqual(rounded(rows["Copy"]["citm"]), (1.02, 0.94, 1.12))
        self.assertEqual(rounded(rows["Copy"]["twitter"]), (1.4, 1.3, 1.5))
        # One process alone gives its own figures, as the benchmark computed them.
        self.assertEqual(rounded(report.paired(["citm"], first)["Copy"]["citm"]),
                         (0.93, 0.915, 1.005))
        medians = report.process_medians(["citm", "twitter"], [first, second])
        self.assertEqual([(title, doc, *rounded(spread)) for title, doc, *spread in
                          report.straddling(["citm", "twitter"], medians)],
                         [("Copy", "citm", 0.93, 1.10)])
        # A median exactly on the target meets it: a process at 1.0 and one above do not straddle.
        self.assertEqual(report.straddling(["citm"], {"Copy": {"citm": [1.0, 1.2]}}), [])
        self.assertEqual(report.straddling(["citm"], {"Copy": {"citm": [0.99, 1.0]}}),
                         [("Copy", "citm", 0.99, 1.0)])

    def test_the_headline_and_the_chart_take_the_pooled_rounds(self):
        main = self.write("results.json", None)
        runs = [self.write(name, {"context": CONTEXT, "benchmarks": benchmarks})
                for name, benchmarks in (("paired.json", FIRST), ("paired-2.json", SECOND))]
        chart = os.path.join(self.dir.name, "chart.svg")
        out = subprocess.run([sys.executable, report.__file__, main, chart, "--paired", runs[0],
                              "--paired", runs[1]], check=True, capture_output=True,
                             text=True).stdout.splitlines()
        self.assertIn("2 processes' rounds pooled", out[0])
        copy = next(line for line in out if line.startswith("Copy"))
        self.assertEqual(copy.split()[1:5], ["1.02", "[0.94-1.12]", "1.40", "[1.30-1.50]"])
        self.assertIn("Per-process medians on both sides of the target: Copy citm 0.93-1.10.", out)
        with open(chart) as f:
            self.assertIn("copy citm: 1.02", f.read())

    def test_headline_cells_show_the_quartiles_and_the_target(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            report.print_table(["canada", "deep"], {"Copy": {"canada": (1.0779, 1.0577, 1.1091)}},
                               report.TARGETS, report.spread_cell, 19)
        header, row = out.getvalue().splitlines()
        self.assertEqual(row.split(), ["Copy", "1.08", "[1.06-1.11]", "-", "(target", ">=", "1.0)"])
        self.assertEqual(len(header), len(row) - len("   (target >= 1.0)"))

    def test_chart_takes_paired_ratios_where_measured_and_unpaired_elsewhere(self):
        unpaired = {"Read": {"canada": 2.6, "wide": 5.5}, "==": {"strings": 0.78}}
        paired = {"Read": {"canada": (2.2, 2.1, 2.3)}, "Copy": {"deep": (1.3, 1.2, 1.4)}}
        self.assertEqual(report.chart_speeds(unpaired, paired),
                         {"read": {"canada": 2.2, "wide": 5.5}, "copy": {"deep": 1.3},
                          "==": {"strings": 0.78}})


class TwoWaysFigures(unittest.TestCase):
    """Our library against itself (FromStore against hand-written reads, Next against
    Deserialize), paired in rounds as the headline is."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_report(self, main, *paired_runs):
        paths = []
        for k, benchmarks in enumerate([main, *paired_runs]):
            paths.append(os.path.join(self.dir.name, f"run-{k}.json"))
            with open(paths[-1], "w") as f:
                json.dump({"context": CONTEXT, "benchmarks": benchmarks}, f)
        flags = [item for path in paths[1:] for item in ("--paired", path)]
        return subprocess.run([sys.executable, report.__file__, paths[0],
                               os.path.join(self.dir.name, "chart.svg"), *flags], check=True,
                              capture_output=True, text=True).stdout.splitlines()

    # Unpaired medians far from the paired ones, so that a row shows which it took.
    UNPAIRED = [{"name": name, "run_type": "iteration", "time_unit": "ms", "real_time": time}
                for name, time in (("Convert/twitter/FromStore", 1.0),
                                   ("Convert/twitter/hand-written", 5.0),
                                   ("Sequence/citm/Next", 1.0), ("Sequence/citm/Deserialize", 7.0))]

    def test_rows_pool_the_rounds_of_every_process_and_name_the_cells_that_straddle(self):
        first = [with_rounds(paired_benchmark("Convert", "twitter", 0, 0, 0), [1.1, 1.3, 1.5]),
                 with_rounds(paired_benchmark("Sequence", "citm", 0, 0, 0), [0.84, 0.86, 0.88]),
                 with_rounds(paired_benchmark("Sequence-own-stream", "twitter", 0, 0, 0), [1.0]),
                 with_rounds(paired_benchmark("Copy", "citm", 0, 0, 0), [1.2])]
        second = [with_rounds(paired_benchmark("Convert", "twitter", 0, 0, 0), [1.2, 1.4]),
                  with_rounds(paired_benchmark("Sequence", "citm", 0, 0, 0), [0.92, 0.96])]
        out = self.run_report(self.UNPAIRED, first, second)
        convert = next(k for k, line in enumerate(out) if line.startswith("FromStore"))
        # Conversions run on twitter alone: no column of dashes for the other documents.
        self.assertEqual(out[convert - 1].split(), ["twitter"])
        self.assertEqual(out[convert].split()[-5:],
                         ["1.30", "[1.20-1.40]", "(target", ">=", "0.9)"])
        sequence = next(line for line in out if line.startswith("Next vs Deserialize "))
        self.assertEqual(sequence.split()[3:], ["0.88", "[0.86-0.92]", "-", "(target", ">=",
                                                "0.9)"])
        own = next(line for line in out if line.startswith("Next vs Deserialize, own"))
        self.assertEqual(own.split()[5:], ["-", "1.00", "[1.00-1.00]", "(target", ">=", "0.9)"])
        self.assertIn("Per-process medians on both sides of the target: "
                      "Next vs Deserialize citm 0.86-0.94.", out)
        # The unpaired ratios are not printed beside the paired ones, and the headline keeps to
        # nlohmann's rows.
        self.assertFalse([line for line in out if "5.00" in line or "7.00" in line], out)
        headline = out[3:out.index("")]
        self.assertEqual([line.split()[0] for line in headline], ["Copy", "Per-process"])

    def test_without_paired_rounds_the_unpaired_ratios_stand_titled_as_such(self):
        out = self.run_report(self.UNPAIRED, [with_rounds(
            paired_benchmark("Copy", "citm", 0, 0, 0), [1.2])])
        self.assertIn("Conversions, unpaired (hand-written time / FromStore time, target >= 0.9):",
                      out)
        convert = next(line for line in out if line.startswith("FromStore"))
        self.assertEqual(convert.split()[-1], "5.00")
        sequence = next(line for line in out if line.startswith("Next vs Deserialize"))
        self.assertEqual(sequence.split()[-1], "7.00")


if __name__ == "__main__":
    unittest.main()
