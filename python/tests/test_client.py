"""The client's life, open counts, errors, callbacks and threads."""

from __future__ import annotations

import threading
import time

import numpy as np
import pytest

import plenvar


def test_open_counts_follow_the_library(sim) -> None:
    with plenvar.Client("127.0.0.1") as client:
        client.open("CSC1")
        client.open("CSC1")
        assert client.open_count("CSC1") == 2
        client.close_stream("CSC1")
        assert client.open_count("CSC1") == 1
        client.pull("CSC1")
        assert len(client.pull("CSC1", timeout=2.0)) > 0  # still streaming
        client.close_stream("CSC1")
        assert client.open_count("CSC1") == 0 and client.opened == []
        with pytest.raises(plenvar.UnknownObjectError):
            client.pull("CSC1")
        with pytest.raises(plenvar.UnknownObjectError):
            client.close_stream("CSC1")
        client.open("CSC1")  # a fresh buffer with fresh counters
        assert client.stats("CSC1").dropped == 0


def test_errors_name_what_failed(start_sim) -> None:
    with pytest.raises(plenvar.ConnectError, match="127.0.0.1") as failure:
        plenvar.Client("127.0.0.1")
    assert "connect" in failure.value.reason.lower()
    assert "WSAECONNREFUSED" in failure.value.reason
    start_sim()
    client = plenvar.Client("127.0.0.1")
    with pytest.raises(plenvar.UnknownObjectError, match="NoSuchObject"):
        client.open("NoSuchObject")
    with pytest.raises(plenvar.UnknownObjectError, match="TT2"):
        client.pull("TT2")
    client.close()
    client.close()  # idempotent
    for call in (lambda: client.pull("CSC1"), lambda: client.open("CSC1"), client.refresh_objects):
        with pytest.raises(plenvar.ClosedError):
            call()
    assert not client.connected


REASON_CASES = [
    # (what fails, the server's script, the failing call, the exception, words of the reason)
    ("unknown object", {}, lambda c: c.open("CSC9"), plenvar.UnknownObjectError, ["unknown object", "CSC9"]),
    ("refused open", {"-OpenStream": "-1 busy"}, lambda c: c.open("CSC1"), plenvar.OpenError,
     ["refused", "CSC1", "-1 busy"]),
    ("link lost", {"-GetSamplingFrequency": "close"}, lambda c: c.sampling_frequency("CSC1"),
     plenvar.LinkLostError, ["link lost", "closed the connection"]),
    ("reply time-out", {"-GetADRange": None}, lambda c: c.ad_range("CSC1"), plenvar.LinkLostError,
     ["reply time-out", "300 ms"]),
]


@pytest.mark.parametrize("what,script,call,exception,words", REASON_CASES, ids=[c[0] for c in REASON_CASES])
def test_failures_carry_the_librarys_reason_without_a_log(fake_server, what, script, call, exception, words) -> None:
    for keyword, reply in script.items():
        fake_server.replies[keyword] = fake_server.CLOSE if reply == "close" else reply
    with plenvar.Client("127.0.0.1", reply_timeout=0.3) as client:
        assert client.log_file is None
        with pytest.raises(exception) as failure:
            call(client)
        for word in words:
            assert word in failure.value.reason, f"{word!r} not in {failure.value.reason!r}"


def test_a_malformed_object_list_is_no_lost_link(fake_server) -> None:
    fake_server.replies["-GetZorlentTypes"] = '0 "CscAcqEnt'
    with pytest.raises(plenvar.Error) as failure:
        plenvar.Client("127.0.0.1")
    assert not isinstance(failure.value, plenvar.LinkLostError)
    assert "format" in failure.value.reason and "quotes" in failure.value.reason


def _csc_record(channel: int, timestamp: int) -> bytes:
    record = np.zeros(1, dtype=plenvar.CSC)
    record["timestamp"] = timestamp
    record["channel"] = channel
    return record.tobytes()


def _wait(condition, seconds: float = 8.0) -> bool:
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def test_a_lost_stream_is_told_with_its_reason_and_restored(fake_server) -> None:
    fake_server.replies["-GetStreamState"] = "0 closed overflow 1234"
    events = []
    with plenvar.Client("127.0.0.1") as client:
        client.on_stream_event(lambda type_name, event, reason: events.append((type_name, event, reason)))
        client.open("CSC1")
        assert client.stream_state("CSC") == "up"
        fake_server.close_stream("CscAcqEnt")
        assert _wait(lambda: len(events) >= 2)
        assert events == [
            ("CscAcqEnt", "lost", "overflow: 1234 records not delivered"),
            ("CscAcqEnt", "restored", ""),
        ]
        assert client.stream_state("CscAcqEnt") == "up" and client.connected
        assert _wait(lambda: fake_server.send("CscAcqEnt", _csc_record(0, 77)))
        records = client.pull("CSC1", timeout=5.0)
        assert list(records["timestamp"]) == [77]
        with pytest.raises(ValueError):
            client.stream_state("Nope")


def test_without_recovery_a_lost_stream_stays_lost(fake_server) -> None:
    events = []
    with plenvar.Client("127.0.0.1", recover=False) as client:
        client.on_stream_event(lambda type_name, event, reason: events.append((type_name, event, reason)))
        client.open("CSC1")
        fake_server.close_stream("CscAcqEnt")
        assert _wait(lambda: len(events) >= 1)
        time.sleep(1.2)
        assert events == [("CscAcqEnt", "lost", "unknown")]
        assert client.stream_state("CSC") == "lost"
        assert not client.connected


def test_context_manager_disconnects(sim) -> None:
    with plenvar.Client("127.0.0.1") as client:
        client.open("CSC1")
        assert client.connected
        assert client.objects["CSC1"] == "CscAcqEnt" and list(client.objects)[0] == "SE1"
        assert client.sampling_frequency("CSC1") == 32000
        assert client.ad_range("CSC1") == (-1000, 1000)
        assert client.send_command("-GetApplicationName").startswith("0 zorlent-sim")
        with pytest.raises(RuntimeError):
            with client:
                raise RuntimeError("the body failed")
    assert client.closed and not client.connected
    deadline = time.monotonic() + 5.0
    while "disconnected" not in sim.text() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert "disconnected" in sim.text()


def test_lost_server_raises_after_the_buffered_records(start_sim) -> None:
    server = start_sim("--rate-scale", "20")
    with plenvar.Client("127.0.0.1") as client:
        client.open("CSC1")
        assert len(client.pull("CSC1", timeout=2.0)) > 0
        time.sleep(0.2)
        server.kill()
        started = time.monotonic()
        assert len(client.pull("CSC1")) > 0  # what had arrived is still handed out
        with pytest.raises(plenvar.LinkLostError, match="link") as failure:
            while time.monotonic() - started < 30:
                client.pull("CSC1", timeout=0.5)
        assert time.monotonic() - started < 15
        assert failure.value.reason
        assert not client.connected


def test_waiting_pull_lets_other_threads_run(start_sim) -> None:
    start_sim("--rate-scale", "0.01")  # events every 100 s: the pull waits it out
    with plenvar.Client("127.0.0.1") as client:
        client.open("Events")
        client.pull("Events")
        counter = [0]
        stop = threading.Event()

        def count() -> None:
            while not stop.is_set():
                counter[0] += 1

        thread = threading.Thread(target=count)
        thread.start()
        before = counter[0]
        time.sleep(0.2)  # the other thread's pace while this one sleeps
        pace = (counter[0] - before) / 0.2
        before = counter[0]
        started = time.monotonic()
        chunk = client.pull("Events", timeout=0.6)
        waited = time.monotonic() - started
        during = counter[0] - before
        stop.set()
        thread.join()
        assert len(chunk) == 0 and 0.55 <= waited < 2.0
        assert during > 0.25 * pace * waited  # it kept running all through the wait


def test_close_wakes_a_waiting_pull_in_another_thread(start_sim) -> None:
    start_sim("--rate-scale", "0.01")
    client = plenvar.Client("127.0.0.1")
    client.open("Events")
    client.pull("Events")
    outcome = []

    def wait() -> None:
        try:
            client.pull("Events", timeout=30)
        except plenvar.Error as error:
            outcome.append(error)

    waiter = threading.Thread(target=wait)
    waiter.start()
    time.sleep(0.3)
    client.close()
    waiter.join(5)
    assert not waiter.is_alive() and isinstance(outcome[0], plenvar.ClosedError)


def test_callbacks_run_on_the_package_thread_with_every_record(sim) -> None:
    with plenvar.Client("127.0.0.1") as client:
        seen = {}
        threads = set()
        lock = threading.Lock()

        def on_csc(name: str, records: np.ndarray) -> None:
            with lock:
                threads.add(threading.current_thread().name)
                seen.setdefault(name, []).append(records)

        def broken(name: str, records: np.ndarray) -> None:
            raise ValueError("an application fault")

        client.on_records("CscAcqEnt", on_csc)
        client.on_records("CSC2", broken)  # printed, and the others go on
        client.open("CSC1", "CSC2", "TT1", seconds=200)
        time.sleep(1.5)
        with lock:
            assert set(seen) == {"CSC1", "CSC2"} and threads == {"plenvar-callbacks"}
            for chunks in seen.values():
                timestamps = np.concatenate(chunks)["timestamp"].astype(np.int64)
                assert len(timestamps) > 20 and np.all(np.diff(timestamps) == 16000)
        assert len(client.pull("TT1", timeout=2.0)) > 0  # not subscribed: still pulled


def test_stream_yields_chunks_until_the_client_closes(sim) -> None:
    client = plenvar.Client("127.0.0.1")
    client.open("CSC1", seconds=200)
    timer = threading.Timer(1.0, client.close)
    timer.start()
    chunks = list(client.stream("CSC1", poll=0.2))
    timer.join()
    assert len(chunks) > 1 and all(len(chunk) > 0 for chunk in chunks)
    timestamps = np.concatenate(chunks)["timestamp"].astype(np.int64)
    assert np.all(np.diff(timestamps) == 16000)
