#!/usr/bin/env python3
"""A stop after each step of one move: SIGTERM (a normal end) and SIGKILL, on entry of
the call that follows the step in the mover's thread, then a start of tavro on what
is left and the census. strace is the seam: it kills there, or holds the call while
SIGTERM is sent. The steps and their calls come from a recorded trace of the same
move; strace counts the calls of each name per thread, so a stop is aimed only at a
call no other thread has made as often by then.

Usage: stop_at_each_step_test.py TAVRO [--across]. Exits 77 (skipped) without strace."""
import os
import re
import shutil
import signal as signal_module
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import crash_model  # noqa: E402
import hand_off_steps  # noqa: E402
import handoffs  # noqa: E402
import node as nodes  # noqa: E402
import strace_trace  # noqa: E402


def _places(args, dirs, names):
    """The stable places a call touches through a descriptor or an absolute path: an
    inbound or hold itself, or a bundle's name there (a claim's or a temporary's name is
    drawn anew in every run). As (role, name), name empty for the directory."""
    places = set()
    for arg in args:
        for path in (strace_trace.fd_path(arg)[0], strace_trace.string_arg(arg)):
            if not path or not path.startswith("/"):
                continue
            for role in nodes.MAIL_ROLES:
                if path == dirs[role]:
                    places.add((role, ""))
                elif path.rsplit("/", 1) == [dirs[role], path.rsplit("/", 1)[-1]] and \
                        path.rsplit("/", 1)[-1] in names:
                    places.add((role, path.rsplit("/", 1)[-1]))
    return places


def stop_points(recording, name):
    """[(step, call, place, nth)]: for each step, the first call after it in its thread
    that strace, watching only calls on that place (-P), can hit alone: no other thread
    has made that call on that place nth times by then."""
    calls, seen = [], {}
    for pid, sc, args, _, _ in strace_trace.parse_calls(recording.trace):
        keys = []
        for place in sorted(_places(args, recording.dirs, recording.case.bundles())):
            seen[(pid, sc, place)] = seen.get((pid, sc, place), 0) + 1
            keys.append((place, seen[(pid, sc, place)]))
        seen[(pid, sc)] = seen.get((pid, sc), 0) + 1
        calls.append((pid, sc, seen[(pid, sc)], keys))
    points = []
    for step, index in hand_off_steps.steps(recording.ops, name):
        op = recording.ops[index]
        at = next(i for i, c in enumerate(calls) if c[:3] == (op["pid"], op["sc"], op["nth"]))
        point = next(((j, sc, place, nth) for j, (pid, sc, _, keys) in enumerate(calls)
                      if j > at and pid == op["pid"] for place, nth in keys
                      if all(n < nth for p, c, _, ks in calls[:j] if c == sc and p != pid
                             for pl, n in ks if pl == place)), None)
        if point is None:
            points.append((step, None, None, None, None))
            continue
        j, sc, place, nth = point
        points.append((step, sc, place, nth, _tree_before(recording, calls, j)))
    return points


_DRAWN = re.compile(r"^(\.tavro-(?:claim|moved|copy)\.)[0-9a-f]{8}\.|^(\.tavro-copy\.)\w{6}$")


def names_of(files):
    """The names of a tree with the tokens that each run draws anew left out."""
    return sorted("%s/%s" % (role, _DRAWN.sub(lambda m: (m.group(1) or m.group(2)) + "*", name))
                  for role, name in files)


def _tree_before(recording, calls, j):
    """The names the recorded run's tree had when it entered call j."""
    fs_ops = [op for op in recording.ops if op["k"] in strace_trace.FS_KINDS]
    done = [i for i, op in enumerate(fs_ops) if next(
        k for k, c in enumerate(calls) if c[:3] == (op["pid"], op["sc"], op["nth"])) < j]
    state = crash_model.apply(recording.case.tree, fs_ops, {i: "whole" for i in done}, len(done))
    return names_of(state.files)


def held_in_call(pid):
    """Whether a thread of pid stands still in a tracing stop: strace holds it on
    entry of the chosen call (a stop at any other call lasts microseconds)."""
    for _ in range(3):
        try:
            states = [open("/proc/%d/task/%s/stat" % (pid, t)).read().rsplit(")", 1)[1].split()[0]
                      for t in os.listdir("/proc/%d/task" % pid)]
        except OSError:
            return False
        if "t" not in states:
            return False
        time.sleep(0.05)
    return True


def stop(node, tavro, sc, place, nth, signal, expected):
    """Runs tavro until the call; SIGKILL is delivered there by strace, SIGTERM (which
    tavro takes from the process, not the thread) by us while strace holds the call.
    Whether the stop landed: held in the call, or killed with the recorded tree."""
    how = "signal=SIGKILL" if signal == "SIGKILL" else "delay_enter=2000000"
    path = os.path.join(node.dirs[place[0]], place[1]) if place[1] else node.dirs[place[0]]
    proc = node.start(tavro, strace_trace.STRACE_ARGS + [
        "-P", path, "-e", "inject=%s:%s:when=%d" % (sc, how, nth), "-o", os.devnull])
    pid = nodes.tavro_pid(proc, tavro)
    end = time.monotonic() + 30
    while time.monotonic() < end and proc.poll() is None:
        if signal == "SIGTERM" and held_in_call(pid):
            os.kill(pid, signal_module.SIGTERM)
            proc.wait(60)
            return True
        time.sleep(0.01)
    if proc.poll() is None:
        nodes.stop(proc, pid)
        return False
    # Killed there, the tree is the recorded run's at that call.
    return signal == "SIGKILL" and proc.returncode != 0 and names_of(node.read_tree()) == expected


def stop_and_restart(tavro, case, sc, place, nth, signal, expected, base):
    """The census after the stop at the call and a second, undisturbed run."""
    node = nodes.Node(base, case.cross_fs)
    try:
        node.write_tree(case.tree)
        hit = stop(node, tavro, sc, place, nth, signal, expected)
        proc = node.start(tavro)
        node.settle(proc, 30)
        nodes.stop(proc)
        census = nodes.census(case.bundles(), node.delivered(), node.read_tree())
        census["log"] = node.lines()
        census["landed"] = hit
        return census
    finally:
        node.cleanup()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        raise SystemExit(__doc__)
    if shutil.which("strace") is None:
        print("skipped: strace is not installed")
        return 77
    tavro = args[0]
    case = handoffs.one_move("--across" in sys.argv)
    failed = False
    with tempfile.TemporaryDirectory(prefix="stop-at-each-step.") as base:
        recording = handoffs.record(tavro, case, base)
        points = stop_points(recording, handoffs.BUNDLES[0])
        for step, sc, place, nth, expected in points:
            if sc is None:
                print("after %s: no call that strace can stop alone" % step)
                failed = True
                continue
            where = "%s/%s" % place if place[1] else place[0]
            for signal in ("SIGTERM", "SIGKILL"):
                census = stop_and_restart(tavro, case, sc, place, nth, signal, expected, base)
                bad = nodes.failed(census) or not census["landed"]
                failed |= bad
                print("%-8s after %-20s (on entry of %s #%d on %s): %s" % (
                    signal, step, sc, nth, where,
                    "the stop missed its call" if not census["landed"] else
                    "lost %s, doubled %s, broken %s, left over %s" % (
                        census["lost"], census["doubled"], census["broken"], census["stray"])
                    if bad else "each bundle once"))
                if bad:
                    print("    tavro said: " + " | ".join(census["log"][-10:]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
