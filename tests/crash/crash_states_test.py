#!/usr/bin/env python3
"""Every crash state of a recorded hand-off, each started on by the real tavro: what a
"Moved" line vouched for is whole in hold, and each bundle reaches the processor
exactly once with its bytes, or waits.

Usage: crash_states_test.py TAVRO CASE [--bound N] [--jobs J]
CASE is one of the hand-offs (one_move, one_move_across, batch_of_three,
batch_of_three_across, left_claim, left_claim_across, finished_claim; with a taker in
hold at every point: taken_during_move, taken_during_move_across; killed at every point
and recovered by another tavro: killed_and_recovered, killed_and_recovered_across),
the placement file's save as tavro ends (placement_save: the old file or the new one,
whole), or a control that must find its fault (CONTROLS): one move without hold's
fsync after the publish, across file systems (control_no_hold_fsync) or on one
(control_no_hold_fsync_one_fs); one move and a batch of three without tavro's flush of
the mailer's files (control_unflushed_data); one move across with a taker, its publish
moved before its commit (control_publish_before_commit); a written trace of the move
before claims, which deleted the inbound file by name (control_delete_by_name).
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
import node as nodes  # noqa: E402

CASES = {
    "one_move": lambda: handoffs.one_move(),
    "one_move_across": lambda: handoffs.one_move(True),
    "batch_of_three": lambda: handoffs.batch_of_three(),
    "batch_of_three_across": lambda: handoffs.batch_of_three(True),
    "left_claim": lambda: handoffs.left_claim(),
    "left_claim_across": lambda: handoffs.left_claim(True),
    "finished_claim": lambda: handoffs.finished_claim(),
    "taken_during_move": lambda: handoffs.one_move(),
    "taken_during_move_across": lambda: handoffs.one_move(True),
    "killed_and_recovered": lambda: handoffs.one_move(),
    "killed_and_recovered_across": lambda: handoffs.one_move(True),
}
# What each control must find: lost or doubled mail after a restart, doubled mail, or
# what a "Moved" line vouched for not whole in hold (its name gone, or empty or short).
CONTROLS = {
    "control_no_hold_fsync": "lost or doubled",
    "control_no_hold_fsync_one_fs": "not in hold",
    "control_unflushed_data": "empty or short in hold",
    "control_publish_before_commit": "doubled",
    "control_delete_by_name": "lost or doubled",
}


def _tavro_op(ops, test):
    return next((i for i, op in enumerate(ops) if op["tavro"] and test(op)), None)


def _publishes(op):
    """Whether op brings a file into hold under a name a processor takes."""
    return op["k"] in ("rename", "link", "create") and op.get("d2", op["d"]) == "hold" \
        and not op.get("n2", op["n"]).startswith(".")


def without_hold_fsync(ops):
    """The trace with the fsync of hold that follows the publish left out."""
    published = _tavro_op(ops, _publishes)
    synced = published is not None and _tavro_op(
        ops[published:], lambda op: op["k"] == "fsyncdir" and op["d"] == "hold")
    if not synced:
        raise SystemExit("no fsync of hold after a publish in the trace")
    return ops[:published + synced] + ops[published + synced + 1:]


def without_data_flush(ops, inodes):
    """The trace with tavro's fsyncs of the files the mailer wrote (inodes) left out."""
    return [op for op in ops if not (op["tavro"] and op["k"] == "fsync" and op["ino"] in inodes)]


def publish_before_commit(ops):
    """The trace with the publish in hold, and hold's fsync after it, moved before the
    claim becomes its mark: a taker may then take the copy while the claim still says
    that the move did not happen."""
    publish = _tavro_op(ops, _publishes)
    mark = _tavro_op(ops, lambda op: op["k"] == "rename" and op["d"] == op["d2"] == "inbound"
                     and nodes.CLAIM.match(op["n"]) and op["n2"].startswith("."))
    if publish is None or mark is None:
        raise SystemExit("no publish in hold and no mark in the trace")
    if publish < mark:
        return ops
    synced = _tavro_op(ops[publish:], lambda op: op["k"] == "fsyncdir" and op["d"] == "hold")
    moved = [publish] + ([publish + synced] if synced else [])
    rest = [op for i, op in enumerate(ops) if i not in moved]
    return rest[:mark] + [ops[i] for i in moved] + rest[mark:]


def delete_by_name():
    """The move before claims: a durable copy into hold, then the inbound file deleted
    by its name, then the processor's run."""
    case = handoffs.one_move()
    name = handoffs.BUNDLES[0]
    data = case.tree[("inbound", name)]
    temp = ".tavro-copy.AbCdEf"
    ino = max(case.inodes.values()) + 1
    ops = [{"k": "create", "d": "hold", "n": temp, "ino": ino},
           {"k": "write", "ino": ino, "off": 0, "data": data},
           {"k": "fsync", "ino": ino},
           {"k": "rename", "d": "hold", "n": temp, "d2": "hold", "n2": name},
           {"k": "fsyncdir", "d": "hold"},
           {"k": "unlink", "d": "inbound", "n": name},
           {"k": "fsyncdir", "d": "inbound"},
           {"k": "take", "d": "hold", "n": name, "sha": handoffs.nodes.sha(data)}]
    return case, [dict(op, tavro=op["k"] != "take") for op in ops]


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
    _, states = crash_model.crash_states(case.tree, recording.ops)
    torn = [s for s in states if s.files.get(("node", "TAVRO.SWP")) not in (old, new[0])]
    left = sum(1 for s in states if any(n.startswith(".") for _, n in s.files))
    results = handoffs.check_states(tavro, case, states, jobs, base)
    unready = [s for s, r in results if "Ready" not in r["log"]]
    print("placement_save: %d crash states (%d choices walked), %d checked, %d torn, %d "
          "where tavro did not start; %d leave a hidden temporary beside it" % (
              len(states), crash_model.count_choices(recording.ops), len(states), len(torn),
              len(unready), left))
    for state in torn + unready:
        print("  " + handoffs.explain(state))
    return not torn and not unready


def report(outcome, title, show):
    print(outcome.summary(title))
    for explanation, what in outcome.unmoved[:show]:
        print("  " + explanation)
        print("    after \"Moved\": " + "; ".join("%s %s" % i for i in what.items()))
    for explanation, census in outcome.failures[:show]:
        print("  " + explanation)
        print("    lost: %s; doubled: %s; broken: %s; left over: %s" % (
            census["lost"] or "none", census["doubled"] or "none", census["broken"] or "none",
            census["stray"] or "none"))
        print("    tavro said: " + " | ".join(census["log"][-8:]))


def found(outcome, kind):
    """How many of the outcome's states show the fault a control looks for."""
    if kind == "not in hold":
        return sum(1 for _, u in outcome.unmoved if "not in hold" in u.values())
    if kind == "empty or short in hold":
        return sum(1 for _, u in outcome.unmoved if any(w != "not in hold" for w in u.values()))
    doubled = sum(1 for _, c in outcome.failures if c["doubled"])
    if kind == "doubled":
        return doubled
    return len(outcome.unmoved) + sum(1 for _, c in outcome.failures if c["lost"] or c["doubled"])


def traces_of(tavro, name, base, jobs):
    """The case and the traces to walk (each from the case's disk on) for a case or a
    control; None when the recorded run did not hand everything on."""
    if name == "control_delete_by_name":
        case, ops = delete_by_name()
        return case, [case.prelude + ops]
    cases = {"control_no_hold_fsync": "one_move_across", "control_no_hold_fsync_one_fs":
             "one_move", "control_publish_before_commit": "one_move_across"}
    case = CASES[cases.get(name, name)]()
    recording = handoffs.record(tavro, case, base)
    missing = set(case.bundles()) - {n for n, _ in recording.delivered}
    if missing:
        print("the recorded run did not hand on %s; it said:\n  %s" % (
            sorted(missing), "\n  ".join(recording.lines)))
        return case, None
    ops = recording.ops
    if name.startswith("control_no_hold_fsync"):
        ops = without_hold_fsync(ops)
    elif name == "control_publish_before_commit":
        ops = publish_before_commit(ops)
    full = case.prelude + ops
    if name.startswith("taken_during_move") or name == "control_publish_before_commit":
        return case, [full] + crash_model.taken_at_each_point(case.on_disk, full, case.bundles())
    if name.startswith("killed_and_recovered"):
        return case, [full] + handoffs.killed_at_each_point(tavro, case, recording, base, jobs)
    return case, [full]


def unflushed_data(tavro, base):
    """One move and a batch of three on one file system with tavro's flushes of the
    mailer's files left out (today's hand-off has none): the states in which hold has a
    bundle empty or short after its "Moved" line. True when both find some."""
    ok = True
    for case in (handoffs.one_move(), handoffs.batch_of_three()):
        recording = handoffs.record(tavro, case, base)
        mailer_inodes = {case.inodes[("inbound", n)] for n in case.mailer.values()}
        ops = case.prelude + without_data_flush(recording.ops, mailer_inodes)
        states, walked = handoffs.walk(case, [ops])
        bundles = case.bundles()
        short = [(s, u) for s in states for u in [crash_model.unmoved(s, bundles)]
                 if any(w != "not in hold" for w in u.values())]
        print("%s without the data's flush: %d crash states (%d choices walked), %d with a "
              "bundle empty or short in hold after \"Moved\"" % (
                  case.name, len(states), walked, len(short)))
        for state, what in short[:3]:
            print("  " + handoffs.explain(state))
            print("    after \"Moved\": " + "; ".join("%s %s" % i for i in what.items()))
        ok &= bool(short)
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tavro")
    parser.add_argument("case", choices=sorted(CASES) + sorted(CONTROLS) + ["placement_save"])
    parser.add_argument("--bound", type=int, default=0, help="states to run at most (0: all)")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    if shutil.which("strace") is None:
        print("skipped: strace is not installed")
        return 77
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="crash-states.") as base:
        if args.case in ("placement_save", "control_unflushed_data"):
            ok = (placement_save(args.tavro, base, args.jobs) if args.case == "placement_save"
                  else unflushed_data(args.tavro, base))
            print("%.0f s" % (time.monotonic() - started))
            return 0 if ok else 1
        case, traces = traces_of(args.tavro, args.case, base, args.jobs)
        if traces is None:
            return 1
        outcome = handoffs.check_trace(args.tavro, case, traces, args.bound, args.jobs, base)
    kind = CONTROLS.get(args.case)
    report(outcome, args.case, 3 if kind else 20)
    print("%.0f s" % (time.monotonic() - started))
    if kind:
        n = found(outcome, kind)
        if not n:
            print("the control found no state where mail is %s" % kind)
            return 1
        print("the control found %d states where mail is %s, as it must" % (n, kind))
        return 0
    return 1 if outcome.failures or outcome.unmoved else 0


if __name__ == "__main__":
    sys.exit(main())
