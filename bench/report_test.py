"""Checks the figures report.py draws from the thread rounds and the interleaved runs."""
import os
import sys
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

    def test_ratio_spread_is_the_quartiles_over_every_pairing(self):
        low, high = report.ratio_spread([1.0, 2.0], [2.0, 4.0])  # ratios 1, 2, 2, 4
        self.assertEqual((low, high), (1.25, 3.5))
        self.assertEqual(report.ratio_spread([2.0], [3.0]), (1.5, 1.5))


if __name__ == "__main__":
    unittest.main()
