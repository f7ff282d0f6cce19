#!/usr/bin/env python3
"""A stop after each step of one move: SIGTERM (a normal end) and SIGKILL, on entry of
the call that follows the step in the mover's thread, then a start of tavro on what
is left and the census. strace is the seam: it kills there, or holds the call while
SIGTERM is sent. The steps and their calls come from a recorded trace of the same
move; strace counts the calls of each name per thread, so a stop is aimed only at a
call no other thread has made as often by then.

Usage: stop_at_each_step_test.py TAVRO [--across]. Exits 77 (skipped) without strace."""
import os
import shutil
import signal as signal_module
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hand_off_steps  # noqa: E402
import handoffs  # noqa: E402
import node as nodes  # noqa: E402
import strace_trace  # noqa: E402


def stop_points(recording, name):
    """[(step, call, nth)]: for each step, the first call after it in its thread that
    strace can hit alone: no other thread has made that call nth times by then."""
    calls, seen = [], {}
    for pid, sc, _, _, _ in strace_trace.parse_calls(recording.trace):
        seen[(pid, sc)] = seen.get((pid, sc), 0) + 1
        calls.append((pid, sc, seen[(pid, sc)]))
    points = []
    for step, index in hand_off_steps.steps(recording.ops, name):
        op = recording.ops[index]
        at = calls.index((op["pid"], op["sc"], op["nth"]))
        for j in range(at + 1, len(calls)):
            pid, sc, nth = calls[j]
            if pid == op["pid"] and all(
                    n < nth for p, c, n in calls[:j] if c == sc and p != pid):
                points.append((step, sc, nth))
                break
    return points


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


def stop(node, tavro, sc, nth, signal):
    """Runs tavro until the call; SIGKILL is delivered there by strace, SIGTERM (which
    tavro takes from the process, not the thread) by us while strace holds the call.
    Whether the stop landed."""
    how = "signal=SIGKILL" if signal == "SIGKILL" else "delay_enter=2000000"
    proc = node.start(tavro, strace_trace.STRACE_ARGS + [
        "-e", "inject=%s:%s:when=%d" % (sc, how, nth), "-o", os.devnull])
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
    return signal == "SIGKILL" and proc.returncode != 0


def stop_and_restart(tavro, case, sc, nth, signal, base):
    """The census after the stop at the call and a second, undisturbed run."""
    node = nodes.Node(base, case.cross_fs)
    try:
        node.write_tree(case.tree)
        hit = stop(node, tavro, sc, nth, signal)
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
        for step, sc, nth in points:
            for signal in ("SIGTERM", "SIGKILL"):
                census = stop_and_restart(tavro, case, sc, nth, signal, base)
                bad = nodes.failed(census) or not census["landed"]
                failed |= bad
                print("%-8s after %-20s (on entry of %s #%d): %s" % (
                    signal, step, sc, nth,
                    "the stop missed its call" if not census["landed"] else
                    "lost %s, doubled %s, broken %s, left over %s" % (
                        census["lost"], census["doubled"], census["broken"], census["stray"])
                    if bad else "each bundle once"))
                if bad:
                    print("    tavro said: " + " | ".join(census["log"][-10:]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
