"""numpy dtypes of the six record types, byte for byte as the server sends them."""

from __future__ import annotations

from typing import Dict, List, Sequence

import numpy as np

# Packed little-endian layouts with the C++ field names: no padding, so
# numpy's plain field lists give the same offsets as the structs in
# Plenvar/PlenvarRecords.h.
_SPIKE_HEAD = [
    ("timestamp", "<u8"),
    ("spikeChannel", "<u4"),
    ("cellNumber", "<u4"),
    ("features", "<i4", (8,)),
]

SE = np.dtype(_SPIKE_HEAD + [("samples", "<i2", (32,))])
"""Single-electrode spike (112 bytes): ``samples`` has shape (32,)."""

ST = np.dtype(_SPIKE_HEAD + [("samples", "<i2", (32, 2))])
"""Stereotrode spike (176 bytes): ``samples`` has shape (32, 2), sample by wire."""

TT = np.dtype(_SPIKE_HEAD + [("samples", "<i2", (32, 4))])
"""Tetrode spike (304 bytes): ``samples`` has shape (32, 4), sample by wire."""

CSC = np.dtype(
    [
        ("timestamp", "<u8"),
        ("channel", "<u4"),
        ("sampleFrequency", "<u4"),
        ("validSamples", "<u4"),
        ("samples", "<i2", (512,)),
    ]
)
"""One block of a continuous channel (1044 bytes): the first ``validSamples`` of ``samples`` hold data."""

EV = np.dtype(
    [
        ("start", "<u2"),
        ("packetId", "<u2"),
        ("dataSize", "<u2"),
        ("timestamp", "<u8"),
        ("eventId", "<i2"),
        ("ttl", "<u2"),
        ("crc", "<i2"),
        ("reserved", "<i2", (2,)),
        ("extra", "<i4", (8,)),
        ("text", "S128"),
    ]
)
"""Event (184 bytes). ``text`` is the 128-byte field as bytes (numpy drops trailing NULs);
decode it with :func:`event_texts`."""

VT = np.dtype(
    [
        ("start", "<u2"),
        ("trackerId", "<u2"),
        ("dataSize", "<u2"),
        ("timestamp", "<u8"),
        ("points", "<u4", (400,)),
        ("crc", "<i2"),
        ("x", "<i4"),
        ("y", "<i4"),
        ("angle", "<i4"),
        ("targets", "<i4", (50,)),
    ]
)
"""Video-tracker sample (1828 bytes)."""

dtypes: Dict[str, np.dtype] = {"SE": SE, "ST": ST, "TT": TT, "CSC": CSC, "EV": EV, "VT": VT}
"""The dtype of each record type, by short type name."""

SERVER_TYPES: Dict[str, str] = {
    "SEScAcqEnt": "SE",
    "STScAcqEnt": "ST",
    "TTScAcqEnt": "TT",
    "CscAcqEnt": "CSC",
    "EventAcqEnt": "EV",
    "VTAcqEnt": "VT",
}
"""Short type name of each type name the server lists its objects with."""


def event_texts(events: np.ndarray, encoding: str = "latin-1") -> List[str]:
    """Decodes the text of each event record.

    The text runs to the first NUL byte, or over the whole 128-byte field when
    there is none; nothing is cut off. The server's texts are one byte per
    character (Latin-1); pass another ``encoding`` for a server that sends UTF-8
    (undecodable bytes then raise ``UnicodeDecodeError``).
    """
    if events.dtype != EV:
        raise TypeError("event_texts() takes an array of event records (dtype plenvar.dtypes['EV'])")
    texts: List[str] = []
    for raw in events["text"]:
        data = bytes(raw)
        end = data.find(b"\0")
        texts.append(data[: end if end >= 0 else len(data)].decode(encoding))
    return texts


def field_names(dtype: np.dtype) -> Sequence[str]:
    """The field names of a record dtype, in byte order."""
    return tuple(dtype.names or ())
