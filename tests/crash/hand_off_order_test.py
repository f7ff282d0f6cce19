#!/usr/bin/env python3
"""The order of one move, read from an strace of the real tavro. On one file system
the claimed file's data is flushed before its rename into hold, which is followed by
the fsyncs of hold and of the inbound. Across file systems the claim is flushed before
its hidden copy appears in hold, the copy is flushed, its name in hold flushed, and only then the move committed (the claim renamed to its
mark) and the inbound flushed; the copy takes its name in hold only after that, hold
is flushed, and the mark goes last. All of it before the "Moved" line and before the
processor starts: the processor never gets a file whose move a crash could undo.
A batch's moves on one file system are made final together: the renames into hold of
the group, then one fsync of hold and one of the inbound, then their "Moved" lines.

Usage: hand_off_order_test.py TAVRO. Exits 77 (skipped) without strace."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hand_off_steps  # noqa: E402
import handoffs  # noqa: E402


def order_faults(ops, name):
    """What is out of order in the move of name; empty when all is in order."""
    try:
        steps = dict(hand_off_steps.steps(ops, name))
    except ValueError as e:
        return [str(e)]
    faults = []

    def before(a, b):
        if a in steps and b in steps and not steps[a] < steps[b]:
            faults.append("%s does not come before %s" % (a, b))

    before("flush", "publish")
    before("publish", "hold's fsync")
    if "commit" not in steps:
        before("publish", "the inbound's fsync")
    else:
        for a, b in (("the claim's fsync", "hidden copy"), ("flush", "the copy's name's fsync"), ("the copy's name's fsync", "commit"),
                     ("commit", "the inbound's fsync"), ("the inbound's fsync", "publish"),
                     ("hold's fsync", "release")):
            before(a, b)
    durable = max(steps["hold's fsync"], steps["the inbound's fsync"])
    moved = next((i for i, op in enumerate(ops) if op["k"] == "log" and " Moved " in op["text"]
                  and op["text"].rstrip("\n").endswith("/" + name)), None)
    # The first run that can find it in hold; a run before its publish cannot.
    run = next((i for i, op in enumerate(ops) if op["k"] == "exec" and i > steps["publish"]), None)
    if moved is None or moved < durable:
        faults.append("the \"Moved\" line comes before the move is durable")
    if run is None or run < durable:
        faults.append("the processor starts before the move is durable")
    return faults


def group_faults(ops, names):
    """What makes a batch's moves on one file system cost more than one flush of hold
    and of the inbound: the group's renames into hold come first, then the two flushes,
    then the "Moved" lines."""
    publishes = [dict(hand_off_steps.steps(ops, name))["publish"] for name in names]
    moved = [i for i, op in enumerate(ops) if op["k"] == "log" and " Moved " in op["text"]]
    if len(moved) != len(names):
        return ["%d \"Moved\" lines for %d bundles" % (len(moved), len(names))]
    flushes = [op["d"] for op in ops[max(publishes):min(moved)]
               if op["tavro"] and op["k"] == "fsyncdir"]
    between = [op["d"] for op in ops[min(publishes):max(publishes)]
               if op["tavro"] and op["k"] == "fsyncdir"]
    faults = []
    if sorted(flushes) != ["hold", "inbound"]:
        faults.append("the group's moves end in the flushes %s, not one of hold and one of "
                      "the inbound" % flushes)
    if between:
        faults.append("flushes %s between the group's moves" % between)
    return faults


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    if shutil.which("strace") is None:
        print("skipped: strace is not installed")
        return 77
    failed = False
    with tempfile.TemporaryDirectory(prefix="hand-off-order.") as base:
        for case in (handoffs.one_move(), handoffs.one_move(True)):
            recording = handoffs.record(sys.argv[1], case, base)
            faults = order_faults(recording.ops, handoffs.BUNDLES[0])
            print("%s: %s" % (case.name, "; ".join(faults) or "in order"))
            if not faults:
                print("  " + ", ".join(
                    s for s, _ in hand_off_steps.steps(recording.ops, handoffs.BUNDLES[0])))
            failed |= bool(faults)
        case = handoffs.batch_of_three()
        recording = handoffs.record(sys.argv[1], case, base)
        faults = [f for name in handoffs.BUNDLES for f in order_faults(recording.ops, name)]
        faults += group_faults(recording.ops, handoffs.BUNDLES)
        print("%s: %s" % (case.name, "; ".join(faults) or "in order, one flush for the group"))
        failed |= bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
