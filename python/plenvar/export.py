"""Exports a recording for the field's analysis tools.

    python3 -m plenvar.export openephys DIR OUT

writes the recording in DIR in the Open Ephys "Binary" layout under OUT
(``Record Node 101/experiment1/recording1/``): ``structure.oebin``, each
continuous stream as ``continuous/<stream>/continuous.dat`` (int16, the
channels interleaved sample by sample) with ``sample_numbers.npy`` and
``timestamps.npy`` (seconds), and the event records as one text event stream
under ``events/`` (``text.npy``, ``timestamps.npy``, ``sample_numbers.npy``,
``full_word.npy`` holding each event's TTL word).

Continuous channels of one sampling frequency whose records carry the same
timestamps and the same numbers of valid samples become one stream; any
other channel is a stream of its own. Each stream holds the valid samples of
every record, in order. Spikes and video are not exported.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import sys
from typing import Dict, List, Optional, Sequence, Union

import numpy as np

from ._client import samples_with_times
from ._dtypes import CSC, event_texts
from ._recording import Recording, RecordingError

_NODE = "Record Node 101"
_PROCESSOR = "plenvar"
_PROCESSOR_ID = 101
_BLOCK = 4096  # records per step when writing a stream


class ExportError(RecordingError):
    """The recording cannot be exported where it was asked to go."""


class _Stream:
    """Continuous channels written together: one sampling frequency, one timeline."""

    def __init__(self, name: str, rate: float, channels: List[str]) -> None:
        self.name = name
        self.rate = rate
        self.channels = channels


def openephys(recording: Union[Recording, str, os.PathLike], out: Union[str, os.PathLike]) -> pathlib.Path:
    """Writes the recording in the Open Ephys "Binary" layout under ``out`` (which must not exist or be
    empty) and returns the folder holding ``structure.oebin``."""
    if not isinstance(recording, Recording):
        recording = Recording(recording)
    root = pathlib.Path(out)
    if root.exists() and (not root.is_dir() or any(root.iterdir())):
        raise ExportError(f"{root} already holds files; export into a new or empty folder")
    folder = root / _NODE / "experiment1" / "recording1"
    folder.mkdir(parents=True)
    streams = _group_channels(recording)
    continuous = [_write_stream(recording, folder, stream) for stream in streams]
    rate = streams[0].rate if streams else 1e6
    events = _write_events(recording, folder, rate)
    structure = {
        "GUI version": "0.6.0",
        "continuous": continuous,
        "events": [events] if events else [],
        "spikes": [],
    }
    (folder / "structure.oebin").write_text(json.dumps(structure, indent=2), encoding="utf-8")
    return folder


def _rates(recording: Recording, name: str, records: np.ndarray) -> np.ndarray:
    nominal = float(recording.entry(name).get("sampling_frequency") or 0)
    rates = records["sampleFrequency"].astype(np.float64)
    rates[rates == 0] = nominal
    return rates


def _group_channels(recording: Recording) -> List[_Stream]:
    """Channels that share one rate, their timestamps and valid counts form one stream, in the server's order."""
    groups: List[_Stream] = []
    keys: List[tuple] = []
    taken: Dict[str, int] = {}
    for name in recording.objects:
        if recording.record_type(name) != "CSC":
            continue
        records = recording.records(name)
        rates = _rates(recording, name, records)
        if len(records) == 0 or np.any(rates <= 0) or np.any(rates != rates[0]):
            continue  # nothing, or no single rate to give neo
        key = (float(rates[0]), records["timestamp"].tobytes(), records["validSamples"].tobytes())
        if key in keys:
            groups[keys.index(key)].channels.append(name)
            continue
        keys.append(key)
        base = f"CSC_{int(rates[0])}Hz"
        taken[base] = taken.get(base, 0) + 1
        label = base if taken[base] == 1 else f"{base}_{taken[base]}"
        groups.append(_Stream(label, float(rates[0]), [name]))
    return groups


def _bit_volts(recording: Recording, name: str) -> float:
    """Microvolts per count: the A/D range the server answered, over the 16-bit full scale."""
    answered = recording.entry(name).get("ad_range")
    if isinstance(answered, list) and len(answered) == 2 and answered[1] > answered[0]:
        return (answered[1] - answered[0]) / 65536.0
    return 1.0


def _write_stream(recording: Recording, folder: pathlib.Path, stream: _Stream) -> dict:
    target = folder / "continuous" / stream.name
    target.mkdir(parents=True)
    channels = [recording.records(name) for name in stream.channels]
    valid = np.minimum(channels[0]["validSamples"], CSC["samples"].shape[0]).astype(np.int64)
    with open(target / "continuous.dat", "wb") as data:
        for start in range(0, len(valid), _BLOCK):
            block = slice(start, start + _BLOCK)
            keep = np.arange(CSC["samples"].shape[0])[None, :] < valid[block][:, None]
            columns = [np.asarray(records["samples"][block])[keep] for records in channels]
            data.write(np.stack(columns, axis=1).astype("<i2", copy=False).tobytes())
    times_us, _ = samples_with_times(channels[0], stream.rate)
    starts = np.round(channels[0]["timestamp"].astype(np.float64) * stream.rate / 1e6).astype(np.int64)
    positions = np.arange(CSC["samples"].shape[0], dtype=np.int64)
    numbers = starts[:, None] + positions[None, :]
    np.save(target / "timestamps.npy", times_us / 1e6)
    np.save(target / "sample_numbers.npy", numbers[positions[None, :] < valid[:, None]])
    return {
        "folder_name": stream.name + "/",
        "sample_rate": stream.rate,
        "source_processor_name": _PROCESSOR,
        "source_processor_id": _PROCESSOR_ID,
        "stream_name": stream.name,
        "recorded_processor": _PROCESSOR,
        "recorded_processor_id": _PROCESSOR_ID,
        "num_channels": len(stream.channels),
        "channels": [
            {
                "channel_name": name,
                "description": f"continuous channel {name} of {recording.info['source']['host']}",
                "identifier": f"plenvar.{name}",
                "history": _PROCESSOR,
                "bit_volts": _bit_volts(recording, name),
                "units": "uV",
                "source_processor_index": index,
                "recorded_processor_index": index,
            }
            for index, name in enumerate(stream.channels)
        ],
    }


def _write_events(recording: Recording, folder: pathlib.Path, rate: float) -> Optional[dict]:
    events = recording.events()
    if len(events) == 0:
        return None
    names = [name for name in recording.objects if recording.record_type(name) == "EV"]
    label = names[0] if len(names) == 1 else "Events"
    target = folder / "events" / "TEXT_events"
    target.mkdir(parents=True)
    times_us = events["timestamp"].astype(np.float64)
    texts = event_texts(events)
    np.save(target / "timestamps.npy", times_us / 1e6)
    np.save(target / "sample_numbers.npy", np.round(times_us * rate / 1e6).astype(np.int64))
    np.save(target / "text.npy", np.array(texts, dtype=f"U{max(1, max(len(t) for t in texts))}"))
    np.save(target / "full_word.npy", events["ttl"].astype(np.uint64))
    return {
        "folder_name": "TEXT_events/",
        "channel_name": label,
        "description": "the recorded event records, one text event each",
        "identifier": "plenvar.events",
        "sample_rate": rate,
        "type": "string",
        "num_channels": 1,
        "source_processor": _PROCESSOR,
        "stream_name": "TEXT_events",
    }


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m plenvar.export",
        description="Exports a recording made by plenvar-record for the field's analysis tools.",
    )
    formats = parser.add_subparsers(dest="format", required=True, metavar="FORMAT")
    oe = formats.add_parser(
        "openephys",
        help='the Open Ephys "Binary" layout (read by neo.rawio.OpenEphysBinaryRawIO)',
        description='Writes the continuous channels and the events in the Open Ephys "Binary" layout.',
    )
    oe.add_argument("dir", metavar="DIR", help="the recording's folder")
    oe.add_argument("out", metavar="OUT", help="a new (or empty) folder for the export")
    args = parser.parse_args(argv)
    try:
        folder = openephys(args.dir, args.out)
    except RecordingError as error:
        print(f"plenvar.export: {error}", file=sys.stderr)
        return 2
    structure = json.loads((folder / "structure.oebin").read_text(encoding="utf-8"))
    for stream in structure["continuous"]:
        print(f"{stream['stream_name']}: {stream['num_channels']} channels at {stream['sample_rate']:g} Hz")
    for stream in structure["events"]:
        print(f"{stream['stream_name']}: events of {stream['channel_name']}")
    if not structure["continuous"]:
        print("plenvar.export: no continuous channel to export (neo reads a layout only with one)", file=sys.stderr)
    print(f"written to {folder}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
