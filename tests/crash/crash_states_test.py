#!/usr/bin/env python3
"""Every crash state of a recorded hand-off, each started on by the real tavro: each
bundle reaches the processor exactly once with its bytes, or waits whole.

Usage: crash_states_test.py TAVRO CASE [--bound N] [--jobs J]
CASE is one of the hand-offs (one_move, one_move_across, batch_of_three, left_claim,
left_claim_across, finished_claim, batch_of_three_across), the placement file's save
as tavro ends (placement_save: the old file or the new one, whole), or a control that
must find lost or doubled mail (control_no_hold_fsync: one move across file systems
without hold's fsync after the publish, cut from the recorded trace;
control_delete_by_name: a written trace of the move before claims, which deleted the
inbound file by name).
Exits 77 (skipped) without strace.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import crash_model  # noqa: E402
import handoffs  # noqa: E402

CASES = {
    "one_move": lambda: handoffs.one_move(),
    "one_move_across": lambda: handoffs.one_move(True),
    "batch_of_three": lambda: handoffs.batch_of_three(),
    "batch_of_three_across": lambda: handoffs.batch_of_three(True),
    "left_claim": lambda: handoffs.left_claim(),
    "left_claim_across": lambda: handoffs.left_claim(True),
    "finished_claim": lambda: handoffs.finished_claim(),
}


def without_hold_fsync(ops):
    """The trace with the fsync of hold that follows the publish left out."""
    published = False
    for i, op in enumerate(ops):
        if op["k"] in ("rename", "create") and op.get("d2", op["d"]) == "hold" \
                and not op.get("n2", op["n"]).startswith("."):
            published = True
        elif published and op["k"] == "fsyncdir" and op["d"] == "hold":
            return ops[:i] + ops[i + 1:]
    raise SystemExit("no fsync of hold after a publish in the trace")


def delete_by_name():
    """The move before claims: a durable copy into hold, then the inbound file deleted
    by its name, then the processor's run."""
    case = handoffs.one_move()
    name = handoffs.BUNDLES[0]
    data = case.tree[("inbound", name)]
    temp = ".tavro-copy.AbCdEf"
    ops = [{"k": "create", "d": "hold", "n": temp, "ino": 2},
           {"k": "write", "ino": 2, "off": 0, "data": data},
           {"k": "fsync", "ino": 2},
           {"k": "rename", "d": "hold", "n": temp, "d2": "hold", "n2": name},
           {"k": "fsyncdir", "d": "hold"},
           {"k": "unlink", "d": "inbound", "n": name},
           {"k": "fsyncdir", "d": "inbound"},
           {"k": "take", "d": "hold", "n": name, "sha": handoffs.nodes.sha(data)}]
    return case, ops


def placement_save(tavro, base, jobs):
    """Every crash state of the placement file's save as tavro ends: TAVRO.SWP holds the
    old record or the new one, whole, and tavro starts on it. True when all hold."""
    old = bytes(range(36))
    case = handoffs.Case("the placement save", {("node", "TAVRO.SWP"): old})
    recording = handoffs.record(tavro, case, base, with_node=True)
    new = [op["data"] for op in recording.ops if op["k"] == "write"]
    if len(new) != 1:
        print("the recorded run wrote %d placement records, not one" % len(new))
        return False
    fs_ops, states = crash_model.crash_states(case.tree, recording.ops)
    torn = [s for s in states if s.files.get(("node", "TAVRO.SWP")) not in (old, new[0])]
    left = sum(1 for s in states if any(n.startswith(".") for _, n in s.files))
    results = handoffs.check_states(tavro, case, states, jobs, base)
    unready = [s for s, r in results if "Ready" not in r["log"]]
    print("placement_save: %d crash states (%d choices walked), %d checked, %d torn, %d "
          "where tavro did not start; %d leave a hidden temporary beside it" % (
              len(states), crash_model.count_choices(recording.ops), len(states), len(torn),
              len(unready), left))
    for state in torn + unready:
        print("  " + handoffs.explain(fs_ops, state))
    return not torn and not unready


def report(outcome, title, show):
    print(outcome.summary(title))
    for explanation, census in outcome.failures[:show]:
        print("  " + explanation)
        print("    lost: %s; doubled: %s; broken: %s; left over: %s" % (
            census["lost"] or "none", census["doubled"] or "none", census["broken"] or "none",
            census["stray"] or "none"))
        print("    tavro said: " + " | ".join(census["log"][-8:]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tavro")
    parser.add_argument("case", choices=sorted(CASES) + [
        "placement_save", "control_no_hold_fsync", "control_delete_by_name"])
    parser.add_argument("--bound", type=int, default=0, help="states to run at most (0: all)")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    if shutil.which("strace") is None:
        print("skipped: strace is not installed")
        return 77
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="crash-states.") as base:
        if args.case == "placement_save":
            ok = placement_save(args.tavro, base, args.jobs)
            print("%.0f s" % (time.monotonic() - started))
            return 0 if ok else 1
        control = args.case.startswith("control_")
        if args.case == "control_delete_by_name":
            case, ops = delete_by_name()
        else:
            case = handoffs.one_move(True) if control else CASES[args.case]()
            recording = handoffs.record(args.tavro, case, base)
            missing = set(case.bundles()) - {name for name, _ in recording.delivered}
            if missing:
                print("the recorded run did not hand on %s; it said:\n  %s" % (
                    sorted(missing), "\n  ".join(recording.lines)))
                return 1
            ops = without_hold_fsync(recording.ops) if control else recording.ops
        outcome = handoffs.check_trace(args.tavro, case, ops, args.bound, args.jobs, base)
    report(outcome, args.case, 3 if control else 20)
    print("%.0f s" % (time.monotonic() - started))
    if control:
        bad = [c for _, c in outcome.failures if c["lost"] or c["doubled"]]
        if not bad:
            print("the control found no state that loses or doubles mail")
            return 1
        print("the control found %d states that lose or double mail, as it must" % len(bad))
        return 0
    return 1 if outcome.failures else 0


if __name__ == "__main__":
    sys.exit(main())
