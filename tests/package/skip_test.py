#!/usr/bin/env python3
"""Each package check, as ctest runs it, pointed at a directory where no package was
built: it must end with the status that ctest takes for a skip, and say why.
  skip_test.py BUILD-DIR SCRATCH-DIR"""
import json
import os
import shutil
import subprocess
import sys

build, scratch = sys.argv[1], sys.argv[2]
shutil.rmtree(scratch, ignore_errors=True)
empty = os.path.join(scratch, "no-package")
os.makedirs(empty)
listing = subprocess.run(
    ["ctest", "--test-dir", build, "-L", "package", "--show-only=json-v1"],
    check=True, capture_output=True, text=True).stdout
tests = json.loads(listing)["tests"]
faults = []
if not tests:
    faults.append("ctest lists no package checks")
for test in tests:
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    # package_check.sh CHECK ROOT PACKAGE-DIR VERSION
    command = list(test["command"])
    command[4] = empty
    command[3] = os.path.join(scratch, "root")
    try:
        # The bound only ends a check that went on to look for what is not there.
        run = subprocess.run(command, capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        faults.append("%s: still running after 20 s" % test["name"])
        continue
    skip = properties.get("SKIP_RETURN_CODE")
    if skip is None or run.returncode != skip or "skipped: no " not in run.stdout:
        faults.append("%s: status %d (skip: %s), said %r" %
                      (test["name"], run.returncode, skip, run.stdout + run.stderr))
    else:
        print("%s: %s" % (test["name"], run.stdout.strip()))
if faults:
    print("\n".join(faults), file=sys.stderr)
    sys.exit(1)
