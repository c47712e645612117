#!/usr/bin/env python3
"""Time from a new run/hosts.json to its run/hosts.applied.json with a
running `varnok-helper run` (the watcher path, not the 2 s tick).

Usage: bench/hosts_helper_latency.py [build-dir] [rounds]

Runs against a temporary home and a temporary SystemRoot; the machine's
hosts file is never touched.
"""
import datetime
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    helper = os.path.join(build, "src", "cmd", "varnok-helper")
    if not os.access(helper, os.X_OK):
        helper = os.path.join(build, "varnok-helper")
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "windows")
        etc = os.path.join(root, "System32", "drivers", "etc")
        os.makedirs(etc)
        hosts = os.path.join(etc, "hosts")
        assert os.path.realpath(hosts) != "/etc/hosts"
        with open(hosts, "w") as f:
            f.write("user\n")
        home = os.path.join(tmp, "home")
        run = os.path.join(home, "run")
        os.makedirs(run)
        env = dict(os.environ, SystemRoot=root)
        proc = subprocess.Popen([helper, "run", "--home", home], env=env,
                                stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        time.sleep(0.3)
        base = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
        latencies = []
        try:
            for i in range(rounds):
                stamp = (base + datetime.timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
                domains = [f"site{j}.test" for j in range(i % 50 + 1)]
                body = json.dumps({"domains": sorted(domains), "tld": "test", "requestedAt": stamp}, indent=2)
                tmpfile = os.path.join(run, f"hosts.json.{i}.tmp")
                with open(tmpfile, "w") as f:
                    f.write(body)
                start = time.monotonic()
                os.rename(tmpfile, os.path.join(run, "hosts.json"))
                result = os.path.join(run, "hosts.applied.json")
                while True:
                    try:
                        with open(result) as f:
                            if json.load(f).get("requestedAt") == stamp:
                                break
                    except (OSError, ValueError):
                        pass
                    if time.monotonic() - start > 10:
                        raise SystemExit("no answer within 10 s")
                    time.sleep(0.0005)
                latencies.append((time.monotonic() - start) * 1000)
        finally:
            proc.terminate()
            proc.wait()
    latencies.sort()
    print(f"rounds {rounds}: median {statistics.median(latencies):.1f} ms, "
          f"p90 {latencies[int(len(latencies) * 0.9) - 1]:.1f} ms, max {latencies[-1]:.1f} ms")


if __name__ == "__main__":
    main()
