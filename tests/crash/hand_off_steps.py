"""The steps of one move in a recorded trace, each found by what it does: the claim,
the lease, the flush of its data, and then on one file system the publish in hold
(the claim's rename) with hold's and the inbound's fsync; across file systems the
claim's fsync, the hidden copy and its flush, hold's fsync of its name, the commit (the claim's rename to
its mark) and the inbound's fsync, the publish of the copy under its name, hold's
fsync and the release of the mark."""
import re

_CLAIM = re.compile(r"^\.tavro-claim\.([0-9a-f]{8}\..*)$")


def _first(step, indices):
    for i in indices:
        return i
    raise ValueError("no %s in the trace" % step)


def steps(ops, name):
    """[(step, index in ops)] of the move of the bundle name, in order; a step the
    hand-off does not take (a copy where a rename moves the file) is left out. Raises
    ValueError when a step it must take is missing."""
    claim = _first("claim", (i for i, op in enumerate(ops) if op["tavro"] and op["k"] == "rename"
                             and (op["d"], op["n"]) == ("inbound", name)
                             and _CLAIM.match(op["n2"])))
    mover = ops[claim]["pid"]
    claimed = ("inbound", ops[claim]["n2"])
    token = _CLAIM.match(claimed[1]).group(1)
    mine = [i for i, op in enumerate(ops) if op["pid"] == mover and i > claim]
    found = [("claim", claim)]
    lease = next((i for i in mine if ops[i]["k"] == "lease" and ops[i]["how"] == "F_RDLCK"), None)
    if lease is not None:
        found.append(("lease", lease))
    publish = _first("publish", (i for i in mine if ops[i]["k"] in ("rename", "link", "create")
                   and (ops[i].get("d2", ops[i]["d"]), ops[i].get("n2", ops[i]["n"])) == ("hold", name)))
    found.append(("publish", publish))
    source = ops[publish]
    if (source["d"], source["n"]) == claimed:
        flush = _first("flush of the data", (i for i in mine if i < publish
                                             and ops[i]["k"] == "fsync"))
        found.append(("flush", flush))
        after = publish
    else:
        if (source["k"], source["d"], source["n"]) != ("rename", "hold", ".tavro-copy." + token):
            raise ValueError("the publish is not the rename of the claim's hidden copy")
        temp = _first("hidden copy", (i for i in mine if ops[i]["k"] == "create"
                                      and (ops[i]["d"], ops[i]["n"]) == ("hold", source["n"])))
        ino = ops[temp]["ino"]
        writes = [i for i in mine if i < publish and ops[i]["k"] == "write" and ops[i]["ino"] == ino]
        flush = _first("flush", (i for i in mine if i < publish and ops[i]["k"] == "fsync"
                                 and ops[i]["ino"] == ino))
        named = _first("fsync of the copy's name", (i for i in mine if i > flush
                                                    and ops[i]["k"] == "fsyncdir"
                                                    and ops[i]["d"] == "hold"))
        mark = ("inbound", ".tavro-moved." + token)
        commit = _first("commit", (i for i in mine if ops[i]["k"] == "rename"
                                   and (ops[i]["d"], ops[i]["n"]) == claimed
                                   and (ops[i]["d2"], ops[i]["n2"]) == mark))
        committed = _first("fsync of the inbound", (i for i in mine if i > commit
                                                    and ops[i]["k"] == "fsyncdir"
                                                    and ops[i]["d"] == "inbound"))
        release = _first("release", (i for i in mine if i > commit and ops[i]["k"] == "unlink"
                                     and (ops[i]["d"], ops[i]["n"]) == mark))
        claim_sync = _first("fsync of the claim", (i for i in mine if i < temp
                                                    and ops[i]["k"] == "fsyncdir"
                                                    and ops[i]["d"] == "inbound"))
        found += [("the claim's fsync", claim_sync), ("hidden copy", temp), ("copy", writes[-1]),
                  ("flush", flush), ("the copy's name's fsync", named),
                  ("commit", commit), ("the inbound's fsync", committed), ("release", release)]
        after = publish
    hold_sync = _first("fsync of hold", (i for i in mine if i > after
                                         and ops[i]["k"] == "fsyncdir" and ops[i]["d"] == "hold"))
    found.append(("hold's fsync", hold_sync))
    if (source["d"], source["n"]) == claimed:
        found.append(("the inbound's fsync", _first(
            "fsync of the inbound", (i for i in mine if i > publish and ops[i]["k"] == "fsyncdir"
                                     and ops[i]["d"] == "inbound"))))
    return sorted(found, key=lambda s: s[1])
