"""The steps of one move in a recorded trace, each found by what it does: the claim,
the lease, the copy and its flush (across file systems), the publish in hold, hold's
fsync, the release of the claim in the inbound and the inbound's fsync."""
import re

_CLAIM = re.compile(r"^\.tavro-claim\.[0-9a-f]{8}\.")


def _first(step, indices):
    for i in indices:
        return i
    raise ValueError("no %s in the trace" % step)


def _consumes(op, where):
    return op["k"] in ("rename", "unlink", "link") and (op["d"], op["n"]) == where


def steps(ops, name):
    """[(step, index in ops)] of the move of the bundle name, in order; a step the
    hand-off does not take (a copy where a rename moves the file) is left out. Raises
    ValueError when a step it must take is missing."""
    claim = _first("claim", (i for i, op in enumerate(ops) if op["tavro"] and op["k"] == "rename"
                             and (op["d"], op["n"]) == ("inbound", name)
                             and _CLAIM.match(op["n2"])))
    mover = ops[claim]["pid"]
    claimed = ("inbound", ops[claim]["n2"])
    mine = [i for i, op in enumerate(ops) if op["pid"] == mover and i > claim]
    found = [("claim", claim)]
    lease = next((i for i in mine if ops[i]["k"] == "lease" and ops[i]["how"] == "F_RDLCK"), None)
    if lease is not None:
        found.append(("lease", lease))
    publish = _first("publish", (i for i in mine if ops[i]["k"] in ("rename", "link", "create")
                   and (ops[i].get("d2", ops[i]["d"]), ops[i].get("n2", ops[i]["n"])) == ("hold", name)))
    source = ops[publish]
    if source["d"] == "hold" and source["k"] == "rename":
        temp = _first("temporary", (i for i in mine if ops[i]["k"] == "create"
                                    and ops[i]["n"] == source["n"]))
        ino = ops[temp]["ino"]
        writes = [i for i in mine if i < publish and ops[i]["k"] == "write" and ops[i]["ino"] == ino]
        flush = _first("flush", (i for i in mine if i < publish and ops[i]["k"] == "fsync"
                                 and ops[i]["ino"] == ino))
        found += [("copy", writes[-1]), ("flush", flush)]
    found.append(("publish", publish))
    hold_sync = _first("fsync of hold", (i for i in mine if i > publish
                                         and ops[i]["k"] == "fsyncdir" and ops[i]["d"] == "hold"))
    found.append(("hold's fsync", hold_sync))
    release = publish if _consumes(source, claimed) else _first(
        "release", (i for i in mine if i > publish and _consumes(ops[i], claimed)))
    if release != publish:
        found.append(("release", release))
    inbound_sync = _first("fsync of the inbound", (i for i in mine if i > release
                                                   and ops[i]["k"] == "fsyncdir"
                                                   and ops[i]["d"] == "inbound"))
    found.append(("the inbound's fsync", inbound_sync))
    return sorted(found, key=lambda s: s[1])
