#!/usr/bin/env python3
"""The reliability suite: the API started without its window, then killed with -9 during
writes, written to by many clients at once, held by slow connections, called by a page of
another site, fuzzed on every body route, and run out of disk.

Usage: reliability.py <reliability_server binary> <web directory> [--seconds N] [--only NAME]

Without --seconds (or QELVAN_RELIABILITY_SECONDS) it runs its bounded CI mode, a few minutes
on a loaded machine. With it, the kill -9 loop and the fuzz pass go on for about that many
seconds each.
"""
import argparse
import os
import sys
import time
import traceback

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import abuse_checks  # noqa: E402
import write_checks  # noqa: E402

CHROMIUM = "/usr/bin/chromium"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("web_dir")
    parser.add_argument("--seconds", type=float,
                        default=float(os.environ.get("QELVAN_RELIABILITY_SECONDS", "0")))
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    long_mode = args.seconds > 0
    binary, web = os.path.abspath(args.binary), os.path.abspath(args.web_dir)

    def deadline():
        return time.monotonic() + args.seconds

    checks = [
        ("kill9", lambda: write_checks.check_kill9(binary, web, deadline(), 4)),
        ("concurrent", lambda: write_checks.check_concurrent_counts(
            binary, web, 16, 300 if long_mode else 25)),
        ("slow", lambda: abuse_checks.check_slow_clients(binary, web, 20)),
        ("origin", lambda: abuse_checks.check_cross_origin_page(binary, web, CHROMIUM)),
        ("fuzz", lambda: abuse_checks.check_fuzz(binary, web, 600, args.seed,
                                                 deadline() if long_mode else 0)),
        ("diskfull", lambda: write_checks.check_disk_full(binary, web)),
    ]
    print("reliability suite, %s mode, seed %d" %
          ("long (%.0f s)" % args.seconds if long_mode else "CI", args.seed), flush=True)
    failed = 0
    for name, run in checks:
        if args.only and name not in args.only:
            continue
        started = time.monotonic()
        try:
            outcome = run()
            print("PASS %-10s %5.1f s  %s" % (name, time.monotonic() - started, outcome), flush=True)
        except Exception as e:  # one check's failure must not hide the others
            failed += 1
            print("FAIL %-10s %5.1f s  %s" % (name, time.monotonic() - started, e), flush=True)
            traceback.print_exc()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
