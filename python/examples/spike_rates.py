#!/usr/bin/env python3
"""Prints the spike rate of every spike object once a second.

    python3 spike_rates.py [--router] [--seconds N] [HOST]

Opens every single-electrode, stereotrode and tetrode object of the server
(or router) and counts their records; needs no plotting library.
"""

from __future__ import annotations

import argparse
import time

import plenvar

SPIKE_TYPES = {"SEScAcqEnt", "STScAcqEnt", "TTScAcqEnt"}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("host", nargs="?", default="127.0.0.1")
    parser.add_argument("--router", action="store_true", help="connect through a router (port 26200)")
    parser.add_argument("--seconds", type=float, default=0, help="stop after this long (default: Ctrl-C)")
    args = parser.parse_args()

    with plenvar.Client(args.host, router=args.router) as client:
        names = [name for name, kind in client.objects.items() if kind in SPIKE_TYPES]
        client.open(*names)
        started = last = time.monotonic()
        counts = dict.fromkeys(names, 0)
        try:
            while not args.seconds or time.monotonic() - started < args.seconds:
                for name, records in client.pull(timeout=0.1).items():
                    counts[name] += len(records)
                now = time.monotonic()
                if now - last >= 1.0:
                    rates = "  ".join(f"{name}={count / (now - last):.1f}/s" for name, count in counts.items())
                    print(rates, flush=True)
                    counts = dict.fromkeys(names, 0)
                    last = now
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
