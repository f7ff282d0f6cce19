"""Real hand-offs of the real tavro, recorded with strace, and the run of tavro on a
crash state of one of them, with the census of every bundle."""
import concurrent.futures
import hashlib
import os
import tempfile

import crash_model
import node as nodes
import strace_trace

BUNDLES = ["0000002A.TH4", "0000002B.MO0", "0000002C.WE1"]
WAITING = "0000002D.FR2"


def bundle_bytes(name, size=6000):
    """Contents that differ per name and cannot pass for another bundle's."""
    out, block = bytearray(), name.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


class Case:
    """A hand-off to record: the tree it starts from, and where hold lies."""

    def __init__(self, name, tree, cross_fs=False):
        self.name = name
        self.tree = tree  # (role, name) -> bytes when the run starts
        self.cross_fs = cross_fs
        self.gather = False  # the recorded run's first processor run is held up

    def bundles(self):
        """Each bundle the case starts with, by the name it is mail under."""
        out = {}
        for (role, name), data in self.tree.items():
            claim = nodes.CLAIM.match(name)
            out[claim.group(1) if claim else name] = data
        return out


def one_move(cross_fs=False):
    return Case("one move" + (" across file systems" if cross_fs else ""),
                {("inbound", BUNDLES[0]): bundle_bytes(BUNDLES[0])}, cross_fs)


def batch_of_three(cross_fs=False):
    """Three bundles moved in one batch: a fourth waits in hold at the start, and the
    processor's run for it is held up while the scanner offers the three."""
    tree = {("inbound", n): bundle_bytes(n, 4000 + 1000 * i) for i, n in enumerate(BUNDLES)}
    tree[("hold", WAITING)] = bundle_bytes(WAITING)
    case = Case("a batch of three" + (" across file systems" if cross_fs else ""), tree, cross_fs)
    case.gather = True
    return case


def left_claim(cross_fs=False):
    """A claim left by a killed run (its lock gone with it), put back at the start."""
    name = BUNDLES[1]
    return Case("the recovery of a left claim" + (" across file systems" if cross_fs else ""),
                {("inbound", ".tavro-claim.0badc0de." + name): bundle_bytes(name)}, cross_fs)


def finished_claim(cross_fs=True):
    """A claim left after its copy was published: the move was finished."""
    name = BUNDLES[2]
    return Case("the recovery of a claim already in hold",
                {("inbound", ".tavro-claim.0badc0de." + name): bundle_bytes(name),
                 ("hold", name): bundle_bytes(name)}, cross_fs)


class Recording:
    def __init__(self, case, ops, delivered, lines):
        self.case = case
        self.ops = ops
        self.delivered = delivered
        self.lines = lines


def record(tavro, case, base, wrapper_args=(), seconds=60, with_node=False):
    """Runs tavro under strace on the case's tree until it has handed everything on,
    ends it with SIGTERM, and reads the trace: of the mail directories, and with
    with_node of the placement file in the node's own directory too."""
    node = nodes.Node(base, case.cross_fs)
    try:
        node.write_tree(case.tree)
        if case.gather:
            open(node.hold_up, "w").close()
        trace = os.path.join(node.root, "strace.log")
        proc = node.start(tavro, strace_trace.STRACE_ARGS + list(wrapper_args) + ["-o", trace])
        pid = nodes.tavro_pid(proc, tavro)
        node.settle(proc, seconds)
        nodes.stop(proc, pid)
        with open(trace, errors="replace") as f:
            lines = f.readlines()
        ops = strace_trace.read_trace(lines, node.roles(with_node), case.tree)
        rec = Recording(case, ops, node.delivered(), node.lines())
        rec.trace = lines
        rec.dirs = dict(node.dirs)
        return rec
    finally:
        node.cleanup()


def run_state(tavro, case, state, base, seconds=30):
    """Starts tavro on the state, lets it settle, ends it: what the processor got and
    what is left."""
    node = nodes.Node(base, case.cross_fs)
    try:
        node.write_tree(state.files, state.links)
        proc = node.start(tavro)
        node.settle(proc, seconds)
        nodes.stop(proc)
        return {"delivered": node.delivered(), "files": node.read_tree(), "log": node.lines()}
    finally:
        node.cleanup()


def check_states(tavro, case, states, jobs=4, base=None):
    """Runs tavro on every state, jobs at once; [(state, census)]."""
    base = base or tempfile.gettempdir()
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = [pool.submit(run_state, tavro, case, s, base) for s in states]
        return [(s, f.result()) for s, f in zip(states, futures)]


def explain(fs_ops, state):
    """The operations a crash state kept, in order, for a report."""
    kept = ", ".join(
        strace_trace.describe(fs_ops[i]) + (" (cut short)" if how == "half" else "")
        for i, how in sorted(state.applied.items())
        if fs_ops[i]["k"] not in ("fsync", "fsyncdir", "sync"))
    lost = ", ".join(strace_trace.describe(fs_ops[i]) for i in range(state.crash_after)
                     if i not in state.applied)
    return "crash after %d of %d operations; on disk: %s; lost: %s" % (
        state.crash_after, len(fs_ops), kept or "nothing", lost or "nothing")


class Outcome:
    """The enumeration of one trace: how many states, how many run, which failed."""

    def __init__(self, walked, states, checked, failures):
        self.walked = walked  # choices walked, duplicates included
        self.states = states  # distinct crash states
        self.checked = checked  # states whose census was taken
        self.failures = failures  # [(explanation, census)]

    def summary(self, name):
        return "%s: %d crash states (%d choices walked), %d checked, %d failed" % (
            name, self.states, self.walked, self.checked, len(self.failures))


def check_trace(tavro, case, ops, bound=None, jobs=4, base=None):
    """Every crash state of ops (a sample of bound of them, spread over the crash points,
    when there are more), each run on by tavro and counted."""
    fs_ops, states = crash_model.crash_states(case.tree, ops)
    walked = crash_model.count_choices(ops)
    chosen = crash_model.sample(states, bound) if bound else states
    # States that leave the same tree need one run of tavro; what the processor had
    # before the crash only changes their census.
    runs = {}
    for state in chosen:
        runs.setdefault(state.tree_key(), state)
    results = dict(zip(runs, (r for _, r in check_states(tavro, case, list(runs.values()), jobs,
                                                            base))))
    failures = []
    for state in chosen:
        after = results[state.tree_key()]
        census = nodes.census(case.bundles(), state.delivered + after["delivered"], after["files"])
        census["log"] = after["log"]
        if nodes.failed(census):
            failures.append((explain(fs_ops, state), census))
    return Outcome(walked, len(states), len(chosen), failures)
