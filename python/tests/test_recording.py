"""plenvar.Recording and the Open Ephys export, on recordings made by the real plenvar-record and on
small recordings built here where a case needs exact contents."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys
import time
from typing import Dict, List

import numpy as np
import pytest

import plenvar
import plenvar.export

neo_rawio = pytest.importorskip("neo.rawio", reason="the export is checked with Debian's python3-neo")


def _wait_for_exit(process, timeout: float = 30.0) -> int:
    return process.proc.wait(timeout)


@pytest.fixture
def recorded(sim, start_record, tmp_path: pathlib.Path) -> pathlib.Path:
    """Three seconds of every object of the simulator (at 20 times its rates), closed in order."""
    folder = tmp_path / "recorded"
    record = start_record("127.0.0.1", "--seconds", "3", "--out", str(folder))
    assert _wait_for_exit(record) == 0, record.text()
    return folder


def _make_recording(folder: pathlib.Path, channels: Dict[str, np.ndarray], events: np.ndarray,
                    complete: bool = True) -> pathlib.Path:
    """A recording folder as plenvar-record writes it, from records built here."""
    folder.mkdir()
    objects = []
    for name, records in list(channels.items()) + [("Events", events)]:
        kind = "CscAcqEnt" if records.dtype == plenvar.CSC else "EventAcqEnt"
        file = f"{name}.{kind}"
        records.tofile(folder / file)
        objects.append({"name": name, "type": kind, "file": file, "record_size": records.dtype.itemsize,
                        "records": len(records), "first_timestamp": None, "last_timestamp": None,
                        "sampling_frequency": 32000 if kind == "CscAcqEnt" else 0, "ad_range": [-1000, 1000]})
    manifest = {"format": "plenvar-recording", "version": 1, "started": "2024-05-01T09:30:00.000Z",
                "ended": None, "source": {"host": "rig", "via_router": False, "application": "test"},
                "complete": complete, "error": None, "link_losses": [], "objects": objects}
    (folder / "session.json").write_text(json.dumps(manifest))
    return folder


def _csc(first_us: int, count: int, seed: int, valid: int = 512) -> np.ndarray:
    records = np.zeros(count, dtype=plenvar.CSC)
    records["timestamp"] = first_us + np.arange(count) * 16000
    records["sampleFrequency"] = 32000
    records["validSamples"] = valid
    records["samples"] = np.random.default_rng(seed).integers(-3000, 3000, size=(count, 512))
    return records


def _events(times_us: List[int]) -> np.ndarray:
    events = np.zeros(len(times_us), dtype=plenvar.EV)
    events["timestamp"] = times_us
    events["ttl"] = np.arange(len(times_us)) + 1
    events["text"] = [f"stimulus {i}".encode() for i in range(len(times_us))]
    return events


def test_a_recording_reads_as_memmaps_in_the_servers_order(recorded: pathlib.Path) -> None:
    rec = plenvar.Recording(recorded)
    assert rec.complete
    assert list(rec.objects)[:3] == ["SE1", "SE2", "ST1"]
    assert rec.objects["CSC1"] == "CscAcqEnt"
    assert rec.info["source"]["application"] == "zorlent-sim"

    csc = rec.records("CSC1")
    assert isinstance(csc, np.memmap) and not csc.flags.writeable
    assert csc.dtype == plenvar.CSC and len(csc) == rec.info["objects"][7]["records"] > 100
    assert np.all(np.diff(csc["timestamp"].astype(np.int64)) == 16000)
    times, samples = rec.continuous("CSC1")
    expected_times, expected = plenvar.samples_with_times(np.asarray(csc), 32000.0)
    assert np.array_equal(samples, expected) and np.array_equal(times, expected_times)
    assert rec.records("TT1")["samples"].shape[1:] == (32, 4)
    assert plenvar.event_texts(rec.events())[0].startswith("zorlent-sim event")
    with pytest.raises(plenvar.UnknownObjectError):
        rec.records("NoSuchThing")


def test_a_killed_recording_opens_and_a_partial_record_is_left_out(sim, start_record,
                                                                   tmp_path: pathlib.Path) -> None:
    folder = tmp_path / "killed"
    record = start_record("127.0.0.1", "--out", str(folder))
    time.sleep(2.0)
    record.kill()
    # The kill may have cut a write short; the file ends in exactly 100 bytes of a record here.
    path = folder / "CSC1.CscAcqEnt"
    os.truncate(path, path.stat().st_size // 1044 * 1044)
    with open(path, "ab") as file:
        file.write(b"\0" * 100)
    with pytest.warns(plenvar.RecordingWarning, match="CSC1.CscAcqEnt"):
        rec = plenvar.Recording(folder)
    assert not rec.complete
    csc = rec.records("CSC1")
    assert (folder / "CSC1.CscAcqEnt").stat().st_size == len(csc) * 1044 + 100
    # Written at least once a second: the last second before the kill at most is missing.
    assert len(csc) > 0 and np.all(np.diff(csc["timestamp"].astype(np.int64)) == 16000)


@pytest.mark.parametrize("damage, named, reason", [
    (lambda f: (f / "session.json").unlink(), "session.json", "no recording in"),
    (lambda f: (f / "session.json").write_text("[1]"), "session.json", "format"),
    (lambda f: (f / "A.CscAcqEnt").write_bytes(b"\0" * 1044), "A.CscAcqEnt", "shorter"),
])
def test_what_is_not_a_usable_recording_is_refused_naming_it(tmp_path: pathlib.Path, damage, named,
                                                             reason) -> None:
    folder = _make_recording(tmp_path / "rec", {"A": _csc(10**15, 5, 1)}, _events([10**15]))
    damage(folder)
    with pytest.raises(plenvar.RecordingError, match=reason) as caught:
        plenvar.Recording(folder)
    assert named in str(caught.value)
    with pytest.raises(plenvar.RecordingError, match="no such folder"):
        plenvar.Recording(tmp_path / "missing")


def _read_with_neo(out: pathlib.Path):
    reader = neo_rawio.OpenEphysBinaryRawIO(dirname=str(out))
    reader.parse_header()
    return reader


def _neo_channels(reader) -> Dict[str, tuple]:
    """Each channel's raw samples and sampling rate, as neo reads them."""
    found = {}
    channels = reader.header["signal_channels"]
    for stream_index in range(reader.signal_streams_count()):
        stream_id = reader.header["signal_streams"][stream_index]["id"]
        in_stream = channels[channels["stream_id"] == stream_id]
        raw = reader.get_analogsignal_chunk(0, 0, stream_index=stream_index)
        for column, channel in enumerate(in_stream):
            found[str(channel["name"])] = (raw[:, column], float(channel["sampling_rate"]), len(in_stream))
    return found


def test_neo_reads_the_export_of_a_recording_as_its_samples(recorded: pathlib.Path, tmp_path: pathlib.Path) -> None:
    out = tmp_path / "openephys"
    done = subprocess.run([sys.executable, "-m", "plenvar.export", "openephys", str(recorded), str(out)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    rec = plenvar.Recording(recorded)
    reader = _read_with_neo(out)
    found = _neo_channels(reader)
    assert sorted(found) == sorted(name for name, kind in rec.objects.items() if kind == "CscAcqEnt")
    for name, (samples, rate, _) in found.items():
        assert rate == 32000.0
        assert np.array_equal(samples, rec.continuous(name)[1]), name
    # Each stream starts at its channels' first timestamp (from its sample numbers).
    channels = reader.header["signal_channels"]
    for stream_index, stream in enumerate(reader.header["signal_streams"]):
        first = channels[channels["stream_id"] == stream["id"]][0]["name"]
        t_start = reader.get_signal_t_start(0, 0, stream_index)
        assert abs(t_start - rec.records(first)["timestamp"][0] / 1e6) < 1 / 32000, first
    events = rec.events()
    assert reader.event_channels_count() == 1
    times, _, labels = reader.get_event_timestamps(0, 0, 0)
    assert list(labels) == plenvar.event_texts(events)
    assert np.allclose(reader.rescale_event_timestamp(times), events["timestamp"] / 1e6, rtol=0, atol=1e-6)


def test_channels_that_do_not_share_timestamps_are_streams_of_their_own(tmp_path: pathlib.Path) -> None:
    # A and B share every timestamp (one stream); C began a record earlier,
    # and D holds short records (a stream each).
    t0 = 1_714_555_800_000_000
    channels = {"A": _csc(t0, 40, 1), "B": _csc(t0, 40, 2), "C": _csc(t0 - 16000, 41, 3), "D": _csc(t0, 40, 4, 300)}
    folder = _make_recording(tmp_path / "rec", channels, _events([t0 + 5000, t0 + 90000]))
    plenvar.export.openephys(folder, tmp_path / "out")
    found = _neo_channels(_read_with_neo(tmp_path / "out"))
    assert {name: count for name, (_, _, count) in found.items()} == {"A": 2, "B": 2, "C": 1, "D": 1}
    rec = plenvar.Recording(folder)
    for name in channels:
        assert np.array_equal(found[name][0], rec.continuous(name)[1]), name
    assert len(found["D"][0]) == 40 * 300


def test_the_export_never_writes_into_a_folder_that_holds_files(recorded: pathlib.Path,
                                                                tmp_path: pathlib.Path) -> None:
    out = tmp_path / "taken"
    out.mkdir()
    (out / "notes.txt").write_text("mine")
    assert plenvar.export.main(["openephys", str(recorded), str(out)]) == 2
    assert [p.name for p in out.iterdir()] == ["notes.txt"]
