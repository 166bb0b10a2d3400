"""Records as numpy arrays: layouts, order, gaps, continuous samples, overflow."""

from __future__ import annotations

import time

import numpy as np
import pytest

import plenvar
from plenvar import _plenvar

CSC_STEP_US = 16000  # one 512-sample block at 32 kHz


@pytest.mark.parametrize("short", ["SE", "ST", "TT", "CSC", "EV", "VT"])
def test_dtypes_match_the_cpp_structs(short: str) -> None:
    layout = _plenvar.record_layouts()[short]
    dtype = plenvar.dtypes[short]
    assert dtype.itemsize == layout["size"]
    offsets = {name: dtype.fields[name][1] for name in dtype.names}
    assert offsets == layout["offsets"]


def collect(client: plenvar.Client, name: str, seconds: float) -> np.ndarray:
    chunks = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        chunks.append(client.pull(name, timeout=0.2))
    return np.concatenate(chunks)


def collect_all(client: plenvar.Client, seconds: float) -> dict:
    chunks = {name: [] for name in client.opened}
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for name, chunk in client.pull(timeout=0.2).items():
            chunks[name].append(chunk)
    return {name: np.concatenate(parts) for name, parts in chunks.items()}


def test_pull_returns_whole_records_in_order_without_gaps(sim) -> None:
    with plenvar.Client("127.0.0.1") as client:
        client.open("CSC1", "CSC3", "TT1", seconds=200)  # 10 s at 20 times real rate
        records = collect_all(client, 1.5)
        for index, name in [(0, "CSC1"), (2, "CSC3")]:
            chunk = records[name]
            assert chunk.dtype == plenvar.CSC and chunk["samples"].shape == (len(chunk), 512)
            assert len(chunk) > 20
            assert np.all(np.diff(chunk["timestamp"].astype(np.int64)) == CSC_STEP_US), name
            assert np.all(chunk["channel"] == index)
            assert np.all(chunk["validSamples"] == 512) and np.all(chunk["sampleFrequency"] == 32000)
            assert client.dropped(name) == 0
        spikes = records["TT1"]
        assert len(spikes) > 3 and spikes["samples"].shape[1:] == (32, 4)
        assert np.all(np.diff(spikes["timestamp"].astype(np.int64)) > 0)
        time.sleep(0.2)
        assert len(client.pull("CSC1", max_records=3)) == 3


def test_record_bytes_arrive_unchanged(sim) -> None:
    # The server's own buffer of its latest records against what was streamed.
    with plenvar.Client("127.0.0.1") as client:
        client.open("CSC2", "VT1")
        for name in ["CSC2", "VT1"]:
            client.pull(name, timeout=2.0)
            time.sleep(0.3)
            server = client.ring_buffer(name)
            streamed = collect(client, name, 0.3)
            assert len(server) > 0
            by_time = {int(r["timestamp"]): r.tobytes() for r in streamed}
            common = [r for r in server if int(r["timestamp"]) in by_time]
            assert len(common) >= len(server) // 2, name
            assert all(by_time[int(r["timestamp"])] == r.tobytes() for r in common), name


def test_continuous_samples_and_their_times(sim) -> None:
    with plenvar.Client("127.0.0.1") as client:
        client.open("CSC1")
        records = collect(client, "CSC1", 0.5)
        times, samples = plenvar.samples_with_times(records)
        assert samples.dtype == np.int16 and times.dtype == np.float64
        assert np.array_equal(samples, records["samples"].reshape(-1))
        assert times[0] == records["timestamp"][0]
        assert np.all(np.diff(times) == 1e6 / 32000)  # also across blocks: no gap
        times, samples = client.continuous("CSC1", timeout=2.0)
        assert len(samples) == len(times) > 0 and len(samples) % 512 == 0


def test_partial_blocks_give_only_their_valid_samples() -> None:
    records = np.zeros(2, dtype=plenvar.CSC)
    records["timestamp"] = [1000, 2000]
    records["sampleFrequency"] = [0, 16000]
    records["validSamples"] = [3, 600]  # the second claims more than a block holds
    records["samples"][0, :3] = [7, 8, 9]
    times, samples = plenvar.samples_with_times(records, frequency=1e6)
    assert list(samples[:3]) == [7, 8, 9] and len(samples) == 3 + 512
    assert list(times[:4]) == [1000.0, 1001.0, 1002.0, 2000.0]
    assert times[4] - times[3] == 1e6 / 16000


def test_full_buffer_drops_the_oldest_and_counts_them(sim) -> None:
    with plenvar.Client("127.0.0.1") as client:
        client.open("CSC1", max_records=50)
        time.sleep(1.0)  # about 1250 records arrive at 20 times real rate
        stats = client.stats("CSC1")
        assert stats.buffered == stats.capacity == 50
        assert stats.dropped > 500 and stats.received >= stats.dropped + 50
        kept = client.pull("CSC1")
        assert len(kept) >= 50
        steps = np.diff(kept["timestamp"].astype(np.int64))
        assert np.all(steps == CSC_STEP_US)  # the newest 50, still whole and in order
        assert client.dropped("CSC1") >= stats.dropped


def test_pull_of_every_object_and_event_texts(sim) -> None:
    with plenvar.Client("127.0.0.1") as client:
        client.open("CSC4", "SE1", "ST1", "Events", "VT1", seconds=200)
        got = {name: [] for name in client.opened}
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline and not all(got.values()):
            for name, chunk in client.pull(timeout=0.5).items():
                got[name] += [chunk] if len(chunk) else []
        for name, short in [("CSC4", "CSC"), ("SE1", "SE"), ("ST1", "ST"), ("Events", "EV"), ("VT1", "VT")]:
            assert got[name] and got[name][0].dtype == plenvar.dtypes[short], name
        texts = plenvar.event_texts(np.concatenate(got["Events"]))
        assert all(text.startswith("zorlent-sim event ") for text in texts)


def test_event_text_is_never_cut() -> None:
    events = np.zeros(2, dtype=plenvar.EV)
    events["text"][0] = b"x" * 128  # no NUL: the whole field is the text
    events["text"][1] = b"caf\xe9"
    assert plenvar.event_texts(events) == ["x" * 128, "caf\u00e9"]
    with pytest.raises(TypeError):
        plenvar.event_texts(np.zeros(1, dtype=plenvar.CSC))
