#!/usr/bin/env python3
"""How fast Python takes continuous records compared with the library's own receive rate.

    tests/netns-run.sh /usr/bin/python3 python/bench/pull_rate.py [--rate-scale X] [--seconds N]

Starts zorlent-sim (port 26100, so run it in a private network namespace or
on a machine where the port is free), opens all 16 continuous channels and
pulls them in a loop for N seconds. Prints:

- records/s pulled into numpy arrays by Python, against records/s the client
  library delivered to its callbacks in the same run (the ratio is the share
  Python keeps up with; records it did not take were dropped and counted);
- the CPU time of this process (the library's receiving threads and Python)
  per record;
- the time one pull of 10,000 continuous records (10.4 MB) takes: median,
  90th percentile and worst of 20.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import subprocess
import time

import plenvar

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHANNELS = [f"CSC{i}" for i in range(1, 17)]


def start_simulator(path: str, rate_scale: float) -> subprocess.Popen:
    sim = subprocess.Popen([path, "--rate-scale", str(rate_scale)], stderr=subprocess.PIPE, text=True)
    assert sim.stderr is not None
    line = sim.stderr.readline()
    if "serving" not in line:
        raise SystemExit(f"zorlent-sim did not start: {line}")
    return sim


def pull_rate(client: plenvar.Client, seconds: float) -> None:
    client.open(*CHANNELS, max_records=200_000)
    client.pull(timeout=1.0)
    before = {name: client.stats(name) for name in CHANNELS}
    pulled = -sum(stats.buffered for stats in before.values())  # arrived before the start
    cpu_start = time.process_time()
    started = time.perf_counter()
    while time.perf_counter() - started < seconds:
        pulled += sum(len(chunk) for chunk in client.pull(timeout=0.05).values())
    elapsed = time.perf_counter() - started
    cpu = time.process_time() - cpu_start
    pulled += sum(len(chunk) for chunk in client.pull().values())
    received = sum(client.stats(name).received - before[name].received for name in CHANNELS)
    dropped = sum(client.dropped(name) for name in CHANNELS)
    print(f"library delivered {received / elapsed:12,.0f} records/s ({received:,} in {elapsed:.1f} s)")
    print(f"python pulled     {pulled / elapsed:12,.0f} records/s  ratio {pulled / max(received, 1):.3f}"
          f"  dropped {dropped}")
    print(f"this process (library threads and Python): {100 * cpu / elapsed:.0f} % of one core,"
          f" {1e6 * cpu / max(received, 1):.2f} us per record")
    client.close_stream(*CHANNELS)


def pull_cost(client: plenvar.Client, repeats: int) -> None:
    client.open("CSC1", max_records=10_000)
    costs = []
    for _ in range(repeats):
        while client.stats("CSC1").buffered < 10_000:
            time.sleep(0.05)
        started = time.perf_counter()
        chunk = client.pull("CSC1", max_records=10_000)
        costs.append((time.perf_counter() - started) * 1e3)
        assert len(chunk) == 10_000
    megabytes = 10_000 * plenvar.CSC.itemsize / 1e6
    p90 = statistics.quantiles(costs, n=10)[-1]
    print(f"one pull of 10,000 records ({megabytes:.1f} MB): median {statistics.median(costs):.2f} ms,"
          f" 90th percentile {p90:.2f} ms, worst {max(costs):.2f} ms over {repeats}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rate-scale", type=float, default=50.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--repeats", type=int, default=20)
    parser.add_argument("--sim", default=os.environ.get("PLENVAR_SIM", str(ROOT / "build/simulator/zorlent-sim")))
    args = parser.parse_args()
    sim = start_simulator(args.sim, args.rate_scale)
    try:
        with plenvar.Client("127.0.0.1") as client:
            print(f"zorlent-sim --rate-scale {args.rate_scale:g}: 16 channels of "
                  f"{62.5 * args.rate_scale:,.0f} records/s each")
            pull_rate(client, args.seconds)
            pull_cost(client, args.repeats)
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
