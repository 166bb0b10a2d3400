"""Recordings made by plenvar-record: a folder with session.json and one file per object."""

from __future__ import annotations

import json
import os
import pathlib
import warnings
from typing import Any, Dict, List, Tuple, Union

import numpy as np

from ._client import samples_with_times
from ._dtypes import EV, SERVER_TYPES, dtypes
from ._errors import Error, UnknownObjectError

_FORMAT = "plenvar-recording"
_VERSION = 1
_MANIFEST = "session.json"


class RecordingError(Error):
    """The folder holds no recording this package reads, or a file of it is missing or short."""


class RecordingWarning(UserWarning):
    """Something of a recording was left out (a partial record at the end of a file)."""


class Recording:
    """A recording folder, read without copying: each object's records are a
    read-only ``numpy.memmap`` of its file.

    ::

        rec = plenvar.Recording("/data/session1")
        rec.objects                       # {"CSC1": "CscAcqEnt", ...}, the server's order
        times_us, samples = rec.continuous("CSC1")
        spikes = rec.records("TT1")       # spikes["samples"]: (n, 32, 4) int16
        rec.info["link_losses"]           # the manifest, as a dict

    A recording whose recorder was killed opens too: each object's record
    count comes from its file's size, and a partial record at the end is
    left out with a :class:`RecordingWarning` naming the file.
    """

    def __init__(self, folder: Union[str, os.PathLike]) -> None:
        self.folder = pathlib.Path(folder)
        self.info: Dict[str, Any] = _read_manifest(self.folder)
        self.warnings: List[str] = []
        self._entries: Dict[str, Dict[str, Any]] = {}
        self._counts: Dict[str, int] = {}
        for entry in self.info["objects"]:
            self._entries[entry["name"]] = entry
            self._counts[entry["name"]] = self._count(entry)
        for message in self.warnings:
            warnings.warn(message, RecordingWarning, stacklevel=2)

    def __repr__(self) -> str:
        state = "complete" if self.info.get("complete") else "not closed in order"
        return f"<plenvar.Recording {str(self.folder)!r}: {len(self._entries)} objects, {state}>"

    @property
    def objects(self) -> Dict[str, str]:
        """The recorded objects and their type names, in the server's order."""
        return {name: entry["type"] for name, entry in self._entries.items()}

    @property
    def complete(self) -> bool:
        """True when the recording was closed in order."""
        return bool(self.info.get("complete"))

    def entry(self, name: str) -> Dict[str, Any]:
        """The manifest's entry of an object: file, records, first and last timestamps, sampling
        frequency and A/D range as the server answered them."""
        return dict(self._entry(name))

    def record_type(self, name: str) -> str:
        """The short record type of an object: "SE", "ST", "TT", "CSC", "EV" or "VT"."""
        return SERVER_TYPES[self._entry(name)["type"]]

    def record_count(self, name: str) -> int:
        """How many whole records the object's file holds (the manifest's count when closed in order)."""
        self._entry(name)
        return self._counts[name]

    def records(self, name: str) -> np.ndarray:
        """The object's records, oldest first: a read-only structured memmap of its file (dtype as
        :data:`plenvar.dtypes`)."""
        entry = self._entry(name)
        dtype = dtypes[SERVER_TYPES[entry["type"]]]
        count = self._counts[name]
        if count == 0:
            empty = np.empty(0, dtype=dtype)
            empty.flags.writeable = False
            return empty
        return np.memmap(self.folder / entry["file"], dtype=dtype, mode="r", shape=(count,))

    def continuous(self, name: str) -> Tuple[np.ndarray, np.ndarray]:
        """A continuous channel as ``(times_us, samples)``, as :meth:`plenvar.Client.continuous` gives it:
        the valid samples of every record in order, each with its own time."""
        if self.record_type(name) != "CSC":
            raise Error(f"object {name!r} is not a continuous channel")
        frequency = self._entry(name).get("sampling_frequency") or 0
        return samples_with_times(self.records(name), float(frequency))

    def events(self) -> np.ndarray:
        """The event records of every recorded event object, in timestamp order (a copy); decode their
        texts with :func:`plenvar.event_texts`."""
        parts = [np.asarray(self.records(name)) for name in self._entries if self.record_type(name) == "EV"]
        if not parts:
            return np.empty(0, dtype=EV)
        joined = np.concatenate(parts)
        return joined[np.argsort(joined["timestamp"], kind="stable")]

    def _entry(self, name: str) -> Dict[str, Any]:
        entry = self._entries.get(name)
        if entry is None:
            raise UnknownObjectError(f"the recording in {self.folder} has no object {name!r}")
        return entry

    def _count(self, entry: Dict[str, Any]) -> int:
        path = self.folder / entry["file"]
        size_of = dtypes[SERVER_TYPES[entry["type"]]].itemsize
        try:
            size = path.stat().st_size
        except OSError as error:
            raise RecordingError(f"cannot read {path}: {error.strerror}") from None
        whole = size // size_of
        if self.info.get("complete"):
            if whole < entry["records"]:
                raise RecordingError(
                    f"{path} is shorter than its recording says: {whole} whole records of {entry['records']}"
                )
            return int(entry["records"])
        if size % size_of:
            self.warnings.append(
                f"{path}: the last record is partial ({size % size_of} of {size_of} bytes) and is skipped"
            )
        return whole


def _read_manifest(folder: pathlib.Path) -> Dict[str, Any]:
    if not folder.is_dir():
        raise RecordingError(f"no recording at {folder}: there is no such folder")
    path = folder / _MANIFEST
    try:
        info = json.loads(path.read_text(encoding="utf-8"))
    except OSError as error:
        raise RecordingError(f"no recording in {folder}: cannot read {path} ({error.strerror})") from None
    except ValueError as error:
        raise RecordingError(f"{path} is not a recording this package reads: {error}") from None
    if not isinstance(info, dict) or info.get("format") != _FORMAT:
        raise RecordingError(f"{path} is not a recording this package reads: \"format\" is not \"{_FORMAT}\"")
    if info.get("version") != _VERSION:
        raise RecordingError(
            f"{path} is not a recording this package reads: version {info.get('version')} "
            f"(this package reads version {_VERSION})"
        )
    for entry in info.get("objects", []):
        _check_entry(path, entry)
    return info


def _check_entry(path: pathlib.Path, entry: Any) -> None:
    if not isinstance(entry, dict) or not all(key in entry for key in ("name", "type", "file", "records")):
        raise RecordingError(f"{path}: an object entry lacks name, type, file or records")
    if entry["type"] not in SERVER_TYPES:
        raise RecordingError(f"{path}: object {entry['name']!r} has the unknown type {entry['type']!r}")
    file = str(entry["file"])
    if file in ("", ".", "..") or any(c in file for c in '/\\:') or any(ord(c) < 0x20 for c in file):
        raise RecordingError(f"{path}: object {entry['name']!r}: {file!r} is not a file name")
    if entry.get("record_size") not in (None, dtypes[SERVER_TYPES[entry["type"]]].itemsize):
        raise RecordingError(f"{path}: object {entry['name']!r}: the record size does not match its type")
