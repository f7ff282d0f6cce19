#!/usr/bin/env python3
"""Every crash state of every recorded hand-off, none left out: the counts for the
notes. Runs tests/crash/crash_states_test.py on each case without a bound, and the
controls, and prints one line per case.

Usage: crash_states.py TAVRO [--jobs J] [CASE ...]
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TEST = os.path.join(HERE, "..", "..", "tests", "crash", "crash_states_test.py")
CASES = ["one_move", "one_move_across", "batch_of_three", "batch_of_three_across",
         "left_claim", "left_claim_across", "finished_claim", "taken_during_move",
         "taken_during_move_across", "killed_and_recovered", "killed_and_recovered_across",
         "placement_save", "control_no_hold_fsync", "control_no_hold_fsync_one_fs",
         "control_unflushed_data", "control_publish_before_commit", "control_delete_by_name"]


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    jobs = "4"
    if "--jobs" in args:
        at = args.index("--jobs")
        jobs = args[at + 1]
        del args[at: at + 2]
    tavro, cases = args[0], args[1:] or CASES
    failed = 0
    for case in cases:
        started = time.monotonic()
        out = subprocess.run([sys.executable, TEST, tavro, case, "--jobs", jobs],
                             capture_output=True, text=True)
        print(out.stdout.splitlines()[0] if out.stdout else case,
              "[%s, %.0f s]" % ("ok" if out.returncode == 0 else "FAILED",
                                time.monotonic() - started), flush=True)
        if out.returncode != 0:
            failed += 1
            print(out.stdout + out.stderr, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
