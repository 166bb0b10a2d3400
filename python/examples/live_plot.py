#!/usr/bin/env python3
"""A live view of four continuous channels and one tetrode.

    python3 live_plot.py [--router] [--csc NAME...] [--tetrode NAME]
                         [--save FILE.png --seconds N] [HOST]

Scrolling traces of the channels (the last few seconds), the tetrode's
latest spike waveforms overlaid on its four wires, and its spike rate over
time; redrawn ten times a second. With --save, runs for --seconds without a
display and writes the last frame to FILE.png.
"""

from __future__ import annotations

import argparse
import collections
import time
from typing import Deque, Dict, List

import numpy as np

import plenvar

WINDOW_S = 3.0  # seconds of trace shown
WAVEFORMS = 30  # spikes overlaid
RATE_BINS = 60  # rate history, one bin per 0.5 s
RATE_BIN_S = 0.5


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("host", nargs="?", default="127.0.0.1")
    parser.add_argument("--router", action="store_true", help="connect through a router (port 26200)")
    parser.add_argument("--csc", nargs=4, default=["CSC1", "CSC2", "CSC3", "CSC4"], metavar="NAME")
    parser.add_argument("--tetrode", default="TT1", metavar="NAME")
    parser.add_argument("--save", metavar="FILE.png", help="write a frame to this file instead of showing a window")
    parser.add_argument("--seconds", type=float, default=5.0, help="with --save: how long to run first")
    return parser.parse_args()


class View:
    """The figure and the data it shows."""

    def __init__(self, plt, channels: List[str], tetrode: str) -> None:
        self.channels = channels
        self.tetrode = tetrode
        self.traces: Dict[str, Deque[np.ndarray]] = {name: collections.deque() for name in channels}
        self.waveforms: Deque[np.ndarray] = collections.deque(maxlen=WAVEFORMS)
        self.rates: Deque[float] = collections.deque([np.nan] * RATE_BINS, maxlen=RATE_BINS)
        self.bin_count = 0
        self.bin_start = time.monotonic()
        self.fig = plt.figure(figsize=(11, 6.5), constrained_layout=True)
        grid = self.fig.add_gridspec(4, 3)
        self.trace_axes = [self.fig.add_subplot(grid[i, :2]) for i in range(4)]
        self.wave_axes = self.fig.add_subplot(grid[:3, 2])
        self.rate_axes = self.fig.add_subplot(grid[3, 2])
        self.fig.suptitle("plenvar live view")

    def add(self, client: plenvar.Client) -> None:
        for name in self.channels:
            times, samples = client.continuous(name)
            if len(samples):
                self.traces[name].append(np.stack([times, samples.astype(np.float64)]))
                self._trim(self.traces[name])
        spikes = client.pull(self.tetrode)
        self.waveforms.extend(spikes["samples"])
        self.bin_count += len(spikes)
        now = time.monotonic()
        if now - self.bin_start >= RATE_BIN_S:
            self.rates.append(self.bin_count / (now - self.bin_start))
            self.bin_count, self.bin_start = 0, now

    @staticmethod
    def _trim(parts: Deque[np.ndarray]) -> None:
        newest = parts[-1][0, -1]
        while len(parts) > 1 and parts[0][0, -1] < newest - WINDOW_S * 1e6:
            parts.popleft()

    def draw(self) -> None:
        for axes, name in zip(self.trace_axes, self.channels):
            axes.clear()
            if self.traces[name]:
                data = np.concatenate(list(self.traces[name]), axis=1)
                seconds = (data[0] - data[0, -1]) / 1e6
                keep = seconds >= -WINDOW_S
                axes.plot(seconds[keep], data[1, keep], linewidth=0.5)
            axes.set_xlim(-WINDOW_S, 0)
            axes.set_ylabel(name)
        self.trace_axes[-1].set_xlabel("time before now (s)")
        self.wave_axes.clear()
        colors = ["tab:blue", "tab:orange", "tab:green", "tab:red"]
        for waveform in self.waveforms:
            for wire in range(4):
                self.wave_axes.plot(waveform[:, wire], color=colors[wire], alpha=0.3, linewidth=0.7)
        self.wave_axes.set_title(f"{self.tetrode}: last {len(self.waveforms)} spikes, 4 wires")
        self.wave_axes.set_xlabel("sample")
        self.rate_axes.clear()
        self.rate_axes.plot(np.arange(-RATE_BINS + 1, 1) * RATE_BIN_S, list(self.rates))
        self.rate_axes.set_xlim(-RATE_BINS * RATE_BIN_S, 0)
        self.rate_axes.set_ylabel("spikes/s")
        self.rate_axes.set_xlabel("time before now (s)")


def main() -> None:
    args = parse_args()
    import matplotlib

    if args.save:
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    with plenvar.Client(args.host, router=args.router) as client:
        client.open(*args.csc, args.tetrode)
        view = View(plt, args.csc, args.tetrode)
        if args.save:
            deadline = time.monotonic() + args.seconds
            while time.monotonic() < deadline:
                time.sleep(0.1)  # ten updates a second, as on screen
                view.add(client)
            view.draw()
            view.fig.savefig(args.save, dpi=90)
            print(f"live_plot: wrote {args.save}")
            return
        from matplotlib.animation import FuncAnimation

        def update(_frame: int) -> None:
            view.add(client)
            view.draw()

        animation = FuncAnimation(view.fig, update, interval=100, cache_frame_data=False)
        plt.show()
        del animation


if __name__ == "__main__":
    main()
