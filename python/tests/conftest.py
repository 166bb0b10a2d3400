"""Fixtures: zorlent-sim and the Router as real child processes.

The client library reaches servers on the fixed ports 26100 (server) and
26200 (router), so these tests run in a private network namespace
(tests/netns-run.sh, as CTest runs them) or on a machine where the ports are
free.
"""

from __future__ import annotations

import os
import pathlib
import signal
import subprocess
import time
from typing import Callable, Iterator, List

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _program(variable: str, default: str) -> str:
    path = os.environ.get(variable) or str(ROOT / "build" / default)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not built (set {variable})")
    return path


class Process:
    """A child program whose output goes to a file; stopped by stop()."""

    def __init__(self, args: List[str], output: pathlib.Path, ready: str, timeout: float = 15.0) -> None:
        self.output = output
        with open(output, "wb") as out:
            self.proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while ready not in self.text():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                pytest.fail(f"{args[0]} did not get ready: {self.text()}")
            time.sleep(0.02)

    def text(self) -> str:
        return self.output.read_text(errors="replace")

    def kill(self) -> None:
        """Ends the program at once, as a crash would."""
        self.proc.kill()
        self.proc.wait()

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()


def _starter(tmp_path: pathlib.Path, variable: str, default: str, ready: str) -> Iterator[Callable[..., Process]]:
    """Starts the program with extra options, each run once it printed `ready`; all stopped at the end."""
    started: List[Process] = []

    def start(*options: str) -> Process:
        output = tmp_path / f"{pathlib.Path(default).name}-{len(started)}.out"
        process = Process([_program(variable, default), *options], output, ready)
        started.append(process)
        return process

    yield start
    for process in started:
        process.stop()


@pytest.fixture
def start_sim(tmp_path: pathlib.Path) -> Iterator[Callable[..., Process]]:
    """Starts zorlent-sim on port 26100 with extra options; stopped after the test."""
    yield from _starter(tmp_path, "PLENVAR_SIM", "simulator/zorlent-sim", "serving")


@pytest.fixture
def sim(start_sim: Callable[..., Process]) -> Process:
    """zorlent-sim at 20 times real rates."""
    return start_sim("--rate-scale", "20")


@pytest.fixture
def start_router(tmp_path: pathlib.Path) -> Iterator[Callable[..., Process]]:
    """Starts a headless Router relaying 127.0.0.1 on port 26200."""
    started: List[Process] = []

    def start(*options: str) -> Process:
        logs = tmp_path / "router-logs"
        logs.mkdir(exist_ok=True)
        args = [_program("PLENVAR_ROUTER", "router/Router"), "--headless", "--connect", "127.0.0.1",
                "--log-dir", str(logs), *options]
        process = Process(args, tmp_path / "router.out", "is up")
        started.append(process)
        return process

    yield start
    for process in started:
        process.stop()


@pytest.fixture
def start_record(tmp_path: pathlib.Path) -> Iterator[Callable[..., Process]]:
    """Starts plenvar-record with the given options once it shows its first status line."""
    yield from _starter(tmp_path, "PLENVAR_RECORD", "tools/plenvar-record", " records ")
