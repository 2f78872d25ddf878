#!/usr/bin/env python3
"""Runs one GoogleTest binary as a test tier and prints one closing line of counts.

Starting a large (sanitised) test binary once per test costs far more than the tests, so the
binary runs once per shard (shards in parallel) or once per test suite (one after another, for
tiers whose tests share a desktop). A failed, crashed or, with --no-skips, skipped test fails
the tier: a test that skips because a service is missing must not pass silently. Suites whose
names end in "Child" run only as child processes of other tests, never on their own.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time


def list_suites(binary):
    out = subprocess.run([binary, "--gtest_list_tests"], check=True, capture_output=True, text=True)
    suites = [line.rstrip(".") for line in out.stdout.splitlines() if line and not line.startswith(" ")]
    return [s for s in suites if not s.endswith("Child")]


def run(binary, env_extra, extra_args, report, log, timeout):
    env = dict(os.environ, **env_extra)
    with open(log, "w") as out:
        try:
            proc = subprocess.run([binary, f"--gtest_output=json:{report}", *extra_args],
                                  env=env, stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
            return proc.returncode
        except subprocess.TimeoutExpired:
            out.write(f"\n*** timed out after {timeout} s\n")
            return -1


def read_report(path):
    """Yields (name, outcome) per test: outcome is passed, failed or skipped."""
    with open(path) as f:
        data = json.load(f)
    for suite in data.get("testsuites", []):
        for case in suite.get("testsuite", []):
            if case.get("status") != "RUN":
                continue
            name = f"{suite['name']}.{case['name']}"
            if case.get("failures"):
                yield name, "failed"
            elif case.get("result") == "SKIPPED":
                yield name, "skipped"
            else:
                yield name, "passed"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--name", required=True)
    ap.add_argument("--shards", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--per-suite", action="store_true", help="one process per test suite, in turn")
    ap.add_argument("--no-skips", action="store_true", help="a skipped test fails the tier")
    ap.add_argument("--timeout", type=int, default=1800, help="seconds for one process")
    args = ap.parse_args()

    start = time.monotonic()
    work = tempfile.mkdtemp(prefix="velorin-tier-")
    jobs = []  # (label, report, log, returncode)
    if args.per_suite:
        for i, suite in enumerate(list_suites(args.binary)):
            report, log = f"{work}/{i}.json", f"{work}/{i}.log"
            code = run(args.binary, {}, [f"--gtest_filter={suite}.*"], report, log, args.timeout)
            jobs.append((suite, report, log, code))
    else:
        procs = []
        shards = max(1, args.shards)
        for i in range(shards):
            report, log = f"{work}/{i}.json", f"{work}/{i}.log"
            env = dict(os.environ, GTEST_TOTAL_SHARDS=str(shards), GTEST_SHARD_INDEX=str(i))
            out = open(log, "w")
            procs.append((f"shard {i}", report, log, out,
                          subprocess.Popen([args.binary, f"--gtest_output=json:{report}",
                                            "--gtest_filter=-*Child.*"],
                                           env=env, stdout=out, stderr=subprocess.STDOUT)))
        for label, report, log, out, proc in procs:
            try:
                code = proc.wait(timeout=args.timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = proc.wait()
                out.write(f"\n*** timed out after {args.timeout} s\n")
            out.close()
            jobs.append((label, report, log, code))

    counts = {"passed": 0, "failed": 0, "skipped": 0}
    bad = []
    for label, report, log, code in jobs:
        outcomes = list(read_report(report)) if os.path.exists(report) else []
        for name, outcome in outcomes:
            counts[outcome] += 1
            if outcome == "failed" or (outcome == "skipped" and args.no_skips):
                bad.append(f"{outcome}: {name}")
        failed_here = any(o == "failed" for _, o in outcomes)
        if code != 0 and not failed_here:
            # Crashed, timed out or failed outside a test: no report says which test.
            counts["failed"] += 1
            bad.append(f"{label} exited with {code} outside any test")
            failed_here = True
        skipped_here = args.no_skips and any(o == "skipped" for _, o in outcomes)
        if failed_here or skipped_here:
            print(f"--- output of {label} ---")
            with open(log, errors="replace") as f:
                sys.stdout.write(f.read())

    for line in bad:
        print(line)
    seconds = time.monotonic() - start
    print(f"{args.name} took {seconds:.0f} s")
    print(f"{args.name}: {counts['passed']} passed, {counts['failed']} failed, "
          f"{counts['skipped']} skipped")
    ok = counts["failed"] == 0 and not (args.no_skips and counts["skipped"])
    if counts["passed"] == 0:
        print(f"{args.name}: no test ran")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
