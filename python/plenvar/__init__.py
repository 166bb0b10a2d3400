"""plenvar: live records of an acquisition server as numpy arrays.

Connect with :class:`Client` (directly or through a router), open objects,
and take their records with :meth:`Client.pull` (structured arrays of whole
records, oldest first), :meth:`Client.continuous` (a channel as samples with
their times), :meth:`Client.stream` (a generator) or :meth:`Client.on_records`
(callbacks on a thread of the package's own)::

    import plenvar
    with plenvar.Client("127.0.0.1", router=True) as client:
        client.open("CSC1")
        times_us, samples = client.continuous("CSC1", timeout=1.0)
        print(len(samples), "samples; dropped:", client.dropped("CSC1"))

Records of each opened object wait in a bounded buffer that the client
library fills on its own threads, without the interpreter lock; when it is
full the oldest records are dropped and counted (:meth:`Client.dropped`).

A recording folder made by ``plenvar-record`` opens with
:class:`Recording` (records as read-only memmaps of its files), and
``python3 -m plenvar.export openephys DIR OUT`` writes it in the Open Ephys
"Binary" layout that the field's analysis tools read.

The record layouts are in :data:`dtypes` (one numpy dtype per record type,
byte for byte as the C++ structs of ``Plenvar/PlenvarRecords.h``). Every
failure raises :class:`Error` or one of its subclasses.
"""

from ._client import BufferStats, Client, RecordCallback, StreamEventCallback, samples_with_times
from ._dtypes import CSC, EV, SE, SERVER_TYPES, ST, TT, VT, dtypes, event_texts
from ._errors import ClosedError, ConnectError, Error, LinkLostError, OpenError, UnknownObjectError
from ._recording import Recording, RecordingError, RecordingWarning

__version__ = "2.1.0"

__all__ = [
    "BufferStats",
    "Client",
    "ClosedError",
    "ConnectError",
    "CSC",
    "EV",
    "Error",
    "LinkLostError",
    "OpenError",
    "RecordCallback",
    "Recording",
    "RecordingError",
    "RecordingWarning",
    "SE",
    "SERVER_TYPES",
    "ST",
    "StreamEventCallback",
    "TT",
    "UnknownObjectError",
    "VT",
    "dtypes",
    "event_texts",
    "samples_with_times",
]
