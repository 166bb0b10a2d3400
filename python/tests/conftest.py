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
import socket
import struct
import subprocess
import threading
import time
from typing import Callable, Dict, Iterator, List, Optional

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


class FakeServer:
    """A scripted acquisition server on port 26100, in this process.

    Answers each command by its keyword from ``replies`` (a text, ``None``
    for no answer at all, or ``CLOSE`` to close the connection instead),
    else with the built-in answers of the set-up commands (ports, streams,
    the object list), else "0". Data connections made for "-CreateStream"
    are kept by type name; ``close_stream`` ends one as a router would.
    """

    CLOSE = object()

    def __init__(self, objects: Dict[str, str]) -> None:
        self.objects = objects
        self.replies: Dict[str, object] = {}
        self.commands: List[str] = []
        self.streams: Dict[str, socket.socket] = {}
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 26100))
        self._stopping = False
        self._connection: Optional[socket.socket] = None
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def stop(self) -> None:
        self._stopping = True
        with self._lock:
            for each in [self._listener, self._connection, *self.streams.values()]:
                if each is not None:
                    try:
                        each.shutdown(socket.SHUT_RDWR)  # wakes a blocked accept or receive
                    except OSError:
                        pass
        self._thread.join(5)
        self._listener.close()
        for data in self.streams.values():
            data.close()

    def send(self, type_name: str, records: bytes) -> bool:
        """Writes records on the data connection of a type; False when there is none."""
        with self._lock:
            data = self.streams.get(type_name)
        if data is None:
            return False
        data.sendall(records)
        return True

    def close_stream(self, type_name: str) -> None:
        with self._lock:
            data = self.streams.pop(type_name)
        data.shutdown(socket.SHUT_RDWR)
        data.close()

    def _serve(self) -> None:
        while not self._stopping:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self._connection = connection
            with connection:
                self._serve_one(connection)

    def _serve_one(self, connection: socket.socket) -> None:
        while True:
            command = self._read(connection)
            if command is None:
                return
            with self._lock:
                self.commands.append(command)
            reply = self._answer(command)
            if reply is FakeServer.CLOSE:
                connection.shutdown(socket.SHUT_RDWR)
                return
            if reply is not None:
                body = str(reply).encode("latin-1") + b"\0"
                connection.sendall(struct.pack("<iIi", 1, 0xA5A5A5A5, len(body)) + body)

    @staticmethod
    def _read(connection: socket.socket) -> Optional[str]:
        def exactly(count: int) -> Optional[bytes]:
            data = b""
            while len(data) < count:
                piece = connection.recv(count - len(data))
                if not piece:
                    return None
                data += piece
            return data

        head = exactly(12)
        if head is None:
            return None
        body = exactly(struct.unpack("<iIi", head)[2])
        return None if body is None else body.split(b"\0")[0].decode("latin-1")

    def _answer(self, command: str) -> object:
        keyword = command.split(" ")[0]
        if keyword in self.replies:
            return self.replies[keyword]
        if keyword == "-GetNextAvailablePortNumber":
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                return f"0 {probe.getsockname()[1]}"
        if keyword == "-CreateStream":
            _, address, port, type_name = command.split(" ")
            data = socket.create_connection((address, int(port)), timeout=2)
            with self._lock:
                self.streams[type_name] = data
            return "0"
        if keyword in ("-GetZorlentObjects", "-GetZorlentTypes"):
            words = self.objects if keyword == "-GetZorlentObjects" else self.objects.values()
            return "0 " + " ".join(words)
        if keyword == "-GetApplicationName":
            return "0 Fake Server"
        return "0"


@pytest.fixture
def fake_server() -> Iterator[FakeServer]:
    """A scripted server listing SE1 and CSC1 (see FakeServer)."""
    server = FakeServer({"SE1": "SEScAcqEnt", "CSC1": "CscAcqEnt"})
    yield server
    server.stop()


@pytest.fixture
def start_record(tmp_path: pathlib.Path) -> Iterator[Callable[..., Process]]:
    """Starts plenvar-record with the given options once it shows its first status line."""
    yield from _starter(tmp_path, "PLENVAR_RECORD", "tools/plenvar-record", " records ")
