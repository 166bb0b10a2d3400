"""The Client: one connection to an acquisition server or a router."""

from __future__ import annotations

import math
import threading
import time
import traceback
import weakref
from typing import Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union, overload

import numpy as np

from . import _plenvar
from ._dtypes import CSC, SERVER_TYPES, dtypes
from ._errors import ClosedError, ConnectError, Error, LinkLostError, OpenError, UnknownObjectError

RecordCallback = Callable[[str, np.ndarray], None]
StreamEventCallback = Callable[[str, str, str], None]

# Records per second assumed for sizing a buffer when the server gives no
# rate for the object: spike objects fire far below this, events and video
# too.
_ASSUMED_RATES = {"SE": 1000.0, "ST": 1000.0, "TT": 1000.0, "EV": 100.0, "VT": 60.0}
_CSC_SAMPLES = 512
_LINK_CHECK_PERIOD = 1.0

# The library's reason codes (Plenvar::ReasonCode) that mean the link is gone.
_NOT_CONNECTED, _CONNECT_FAILED, _UNKNOWN_OBJECT, _REFUSED, _LINK_LOST, _TIMED_OUT = 2, 3, 4, 5, 6, 7
_LINK_CODES = (_NOT_CONNECTED, _LINK_LOST, _TIMED_OUT)
# The library's stream events and states (Plenvar::StreamEvent, StreamState).
_EVENTS = {1: "lost", 2: "restored"}
_STATES = {0: "up", 1: "lost", 2: "none"}


class BufferStats(NamedTuple):
    """Counters of one opened object's buffer."""

    received: int
    """Records the library delivered since the object was opened."""
    dropped: int
    """Of those, records lost because the buffer was full."""
    buffered: int
    """Records waiting to be pulled."""
    capacity: int
    """Records the buffer holds at most."""


class Client:
    """A client of an acquisition server, directly or through a router.

    Connects on creation and raises :class:`ConnectError` when it cannot. Open
    objects with :meth:`open`; their records are kept in a bounded buffer per
    object (filled by the library's own threads, without the interpreter lock)
    until :meth:`pull`, :meth:`continuous`, :meth:`stream` or an
    :meth:`on_records` callback takes them.

    Use it as a context manager, or call :meth:`close`: either disconnects and
    frees the library's client.

    Args:
        host: computer name or dotted address of the server (or router).
        router: connect to a router's front port (26200) instead of the
            server's port 26100; the library falls back to 26100 when no
            router answers.
        log_file: where the library writes its log (none by default). The
            exceptions this class raises carry the library's reason for the
            failure (:attr:`Error.reason`) with or without a log.
        reply_timeout: seconds a reply may take to arrive whole (and a
            command to be taken by the server) before the link is given up
            as lost; 0 waits without limit.
        recover: set a lost data stream up again by itself (at most once a
            second) and open its objects again, until the client closes; see
            :meth:`on_stream_event`. False: a lost stream stays lost.
    """

    def __init__(
        self,
        host: str = "127.0.0.1",
        router: bool = False,
        log_file: Optional[str] = None,
        reply_timeout: float = 10.0,
        recover: bool = True,
    ) -> None:
        self._native = _plenvar.NativeClient()
        self._lock = threading.RLock()
        self._open_counts: Dict[str, int] = {}
        self._open_types: Dict[str, str] = {}  # short record type of each open object
        self._frequencies: Dict[str, float] = {}
        self._subscriptions: List[Tuple[str, RecordCallback]] = []
        self._event_callbacks: List[StreamEventCallback] = []
        self._dispatcher: Optional[threading.Thread] = None
        self._closed = threading.Event()
        self._last_link_check = 0.0
        self._log_file = log_file
        if log_file is not None and not self._native.set_log_file(log_file):
            failure = self._failure("cannot write the log file", Error)
            self.close()
            raise failure
        if reply_timeout < 0 or not self._native.set_reply_timeout(min(round(reply_timeout * 1000), 2**31 - 1)):
            self.close()
            raise ValueError(f"reply_timeout must be 0 or more seconds, not {reply_timeout!r}")
        self._native.set_stream_recovery(bool(recover))
        self.host = host
        self.router = router
        if not self._native.connect(host, router):
            where = "router" if router else "server"
            failure = self._failure(f"cannot connect to the {where} at {host}", ConnectError, link=ConnectError)
            self.close()
            raise failure
        self._objects: Dict[str, str] = {}
        try:
            self.refresh_objects()
        except Error:
            self.close()
            raise

    # --- life -------------------------------------------------------------

    def close(self) -> None:
        """Closes every stream, disconnects and deletes the library's client.

        Safe to call more than once and from any thread; a pull waiting in
        another thread returns. The callback thread is stopped first.
        """
        if self._closed.is_set():
            return
        self._closed.set()
        dispatcher = self._dispatcher
        if dispatcher is not None and dispatcher is not threading.current_thread():
            dispatcher.join()
        self._native.release()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        if hasattr(self, "_closed"):
            self.close()

    @property
    def closed(self) -> bool:
        """True once :meth:`close` has been called."""
        return self._closed.is_set()

    @property
    def connected(self) -> bool:
        """Whether the link to the server is whole (asks the server; False once closed)."""
        if self.closed:
            return False
        return self._native.connected()

    @property
    def log_file(self) -> Optional[str]:
        """The file the library writes its log to (None: no log)."""
        return self._log_file

    # --- objects ----------------------------------------------------------

    @property
    def objects(self) -> Dict[str, str]:
        """The server's objects and their type names, in the server's order."""
        return dict(self._objects)

    def refresh_objects(self) -> Dict[str, str]:
        """Reads the object list from the server again and returns it."""
        self._check_open()
        listed = self._native.objects()
        if listed is None:
            raise self._failure("cannot read the object list")
        self._objects = dict(listed)
        return self.objects

    def record_type(self, name: str) -> str:
        """The short record type of an object: "SE", "ST", "TT", "CSC", "EV" or "VT"."""
        type_name = self._objects.get(name)
        if type_name is None:
            self.refresh_objects()
            type_name = self._objects.get(name)
        if type_name is None:
            raise UnknownObjectError(
                f"the server has no object {name!r}",
                f'unknown object: the server lists no object "{name}"',
                _UNKNOWN_OBJECT,
            )
        short = SERVER_TYPES.get(type_name)
        if short is None:
            raise Error(f"object {name!r} has the unknown type {type_name!r}")
        return short

    def open(
        self,
        *names: str,
        seconds: float = 10.0,
        max_bytes: int = 64 << 20,
        max_records: Optional[int] = None,
    ) -> None:
        """Opens objects: their records start arriving into their buffers.

        Opens are counted per object, as the library counts them: an object
        opened twice stays open until closed twice. Each object's buffer is
        made at its first open: ``max_records`` records when given, otherwise
        about ``seconds`` of data at the object's rate, never more than
        ``max_bytes``. When it is full the oldest records are dropped and
        counted (:meth:`dropped`).

        Raises :class:`UnknownObjectError` for a name the server does not list
        and :class:`OpenError`, naming the object, when the server refuses.
        """
        self._check_open()
        for name in names:
            self._open_one(name, seconds, max_bytes, max_records)

    def close_stream(self, *names: str) -> None:
        """Closes objects opened with :meth:`open` (one open each).

        When an object's last open is closed its stream stops and its buffer,
        with any records not pulled yet, is freed.
        """
        self._check_open()
        with self._lock:
            for name in names:
                count = self._open_counts.get(name, 0)
                if count == 0:
                    raise UnknownObjectError(f"object {name!r} is not open")
                # A stream that cannot be closed on the server (link lost)
                # is still closed here.
                self._native.close(name)
                if count > 1:
                    self._open_counts[name] = count - 1
                    continue
                del self._open_counts[name]
                self._native.remove_buffer(name)

    def open_count(self, name: str) -> int:
        """How many times an object is open on this client (0 when it is not)."""
        with self._lock:
            return self._open_counts.get(name, 0)

    @property
    def opened(self) -> List[str]:
        """The objects open on this client, in the order they were opened."""
        with self._lock:
            return list(self._open_counts)

    # --- records ----------------------------------------------------------

    @overload
    def pull(self, name: str, max_records: Optional[int] = None, timeout: float = 0.0) -> np.ndarray: ...

    @overload
    def pull(
        self, name: None = None, max_records: Optional[int] = None, timeout: float = 0.0
    ) -> Dict[str, np.ndarray]: ...

    def pull(
        self, name: Optional[str] = None, max_records: Optional[int] = None, timeout: float = 0.0
    ) -> Union[np.ndarray, Dict[str, np.ndarray]]:
        """Takes buffered records, oldest first, as a numpy structured array.

        Returns at once with what is buffered (possibly nothing) or, with a
        ``timeout`` in seconds, waits up to that long for at least one record;
        the wait does not hold the interpreter lock. The array's dtype is the
        object's record type (:data:`plenvar.dtypes`); it holds whole records
        and owns its memory.

        With ``name=None`` every open object is pulled and a dict
        ``{name: array}`` is returned (arrays may be empty); the wait ends
        when any object has records. ``max_records`` caps each array.

        Raises :class:`UnknownObjectError` when the object is not open,
        :class:`LinkLostError` when nothing is buffered and the link is lost,
        :class:`ClosedError` when the client is closed.
        """
        self._check_open()
        if name is None:
            names = self.opened
            if names:
                self._native.wait(names, timeout)
            else:
                self._closed.wait(max(timeout, 0.0))
            result = {each: self._take(each, max_records) for each in names}
            if not any(len(chunk) for chunk in result.values()):
                self._check_link(timeout)
            return result
        if self.open_count(name) == 0:
            raise UnknownObjectError(f"object {name!r} is not open")
        self._native.wait([name], timeout)
        chunk = self._take(name, max_records)
        if len(chunk) == 0:
            self._check_link(timeout)
        return chunk

    def continuous(
        self, name: str, max_records: Optional[int] = None, timeout: float = 0.0
    ) -> Tuple[np.ndarray, np.ndarray]:
        """Pulls a continuous channel as one signal: ``(times_us, samples)``.

        ``samples`` (int16) joins the valid samples of every pulled block;
        ``times_us`` (float64, microseconds) gives each sample its own time,
        the block's timestamp plus its position over the block's sampling
        frequency. Waiting and errors as in :meth:`pull`.
        """
        if self.record_type(name) != "CSC":
            raise Error(f"object {name!r} is not a continuous channel")
        chunk = self.pull(name, max_records, timeout)
        return samples_with_times(chunk, self._nominal_frequency(name))

    def stats(self, name: str) -> BufferStats:
        """The counters of an open object's buffer."""
        if self.open_count(name) == 0:
            raise UnknownObjectError(f"object {name!r} is not open")
        return BufferStats(**self._native.stats(name))

    def dropped(self, name: str) -> int:
        """Records of an open object lost to a full buffer since it was opened (0 while the app keeps up)."""
        return self.stats(name).dropped

    def stream(self, name: str, max_records: Optional[int] = None, poll: float = 0.5) -> Iterator[np.ndarray]:
        """Yields chunks of an object's records as they arrive.

        Each chunk is a non-empty array as :meth:`pull` returns it. The
        generator ends when the client or the object is closed and raises
        :class:`LinkLostError` when the link is lost.
        """
        while not self.closed and self.open_count(name) > 0:
            try:
                chunk = self.pull(name, max_records, poll)
            except (ClosedError, UnknownObjectError):
                return
            if len(chunk):
                yield chunk

    iter_records = stream

    def on_records(self, name_or_type: str, fn: RecordCallback) -> None:
        """Calls ``fn(name, records)`` with the records of an object or of a type.

        ``name_or_type`` is an object name, a server type name ("CscAcqEnt")
        or a short one ("CSC"): a type covers every object of it opened on
        this client, also those opened later. ``fn`` runs on one thread the
        package starts for this client (never on the library's receiving
        threads) and gets the same arrays as :meth:`pull`; records it is
        given are no longer there for :meth:`pull`. An exception in ``fn`` is
        printed and does not stop later calls.
        """
        self._check_open()
        with self._lock:
            self._subscriptions.append((name_or_type, fn))
            self._start_dispatcher()

    def on_stream_event(self, fn: StreamEventCallback) -> None:
        """Calls ``fn(type_name, event, reason)`` when a data stream is lost or restored.

        ``type_name`` is the stream's server type name ("CscAcqEnt"),
        ``event`` is "lost" or "restored", and ``reason`` says why a stream
        was lost as far as the library or the server can tell (for example
        "overflow: 1234 records not delivered" from a router that closed
        the stream because this client fell behind, "unknown", or "link
        lost: ..."); it is empty for "restored". Records of a lost stream
        stop until it is restored; :meth:`dropped` does not count them.
        ``fn`` runs on the package's callback thread, as :meth:`on_records`'
        callbacks do.
        """
        self._check_open()
        with self._lock:
            self._event_callbacks.append(fn)
            self._start_dispatcher()

    def stream_state(self, type_name: str) -> str:
        """The state of a data stream: "up", "lost" or "none" (not connected).

        ``type_name`` is a server type name ("CscAcqEnt") or a short one
        ("CSC").
        """
        self._check_open()
        long_names = {short: long for long, short in SERVER_TYPES.items()}
        state = self._native.stream_state(long_names.get(type_name, type_name))
        if state not in _STATES:
            raise ValueError(f"{type_name!r} is no record type")
        return _STATES[state]

    # --- server queries ---------------------------------------------------

    def sampling_frequency(self, name: str) -> int:
        """The object's sampling frequency in Hz, as the server reports it."""
        self._check_open()
        frequency = self._native.sampling_frequency(name)
        if frequency is None:
            raise self._failure(f"cannot read the sampling frequency of {name!r}")
        return frequency

    def ad_range(self, name: str) -> Tuple[int, int]:
        """The object's input range (low, high) as the server reports it."""
        self._check_open()
        value = self._native.ad_range(name)
        if value is None:
            raise self._failure(f"cannot read the input range of {name!r}")
        return value

    def send_command(self, command: str) -> str:
        """Sends a text command to the server and returns its reply text."""
        self._check_open()
        reply = self._native.send_command(command)
        if reply is None:
            raise self._failure(f"command {command!r} got no reply")
        return reply

    def ring_buffer(self, name: str) -> np.ndarray:
        """The server's own buffer of an object's latest records (oldest first), as an array.

        A query of the server, separate from the records streamed to this
        client; the object need not be open.
        """
        short = self.record_type(name)
        data = self._native.ring_buffer(name)
        if data is None:
            raise self._failure(f"cannot read the server's buffer of {name!r}")
        whole = len(data) - len(data) % dtypes[short].itemsize
        return np.frombuffer(data[:whole], dtype=dtypes[short]).copy()

    # --- inside -----------------------------------------------------------

    def _start_dispatcher(self) -> None:
        if self._dispatcher is None:
            self._dispatcher = threading.Thread(
                target=_dispatch, args=(weakref.ref(self),), name="plenvar-callbacks", daemon=True
            )
            self._dispatcher.start()

    def _check_open(self) -> None:
        if self.closed:
            raise ClosedError("the client is closed")

    def _failure(self, message: str, default: type = Error, link: type = LinkLostError) -> Error:
        """The exception for the library's last failure on this thread.

        Its reason decides the class: a lost link raises ``link``, an unknown
        object :class:`UnknownObjectError`, anything else ``default``.
        """
        if self.closed:
            return ClosedError("the client is closed")
        code, reason = self._native.last_reason()
        if code in _LINK_CODES:
            return link(message, reason, code)
        if code == _UNKNOWN_OBJECT:
            return UnknownObjectError(message, reason, code)
        return default(message, reason, code)

    def _check_link(self, waited: float) -> None:
        """Raises LinkLostError when a pull found nothing and the link is down.

        Asks the server at most once a second, so polling pulls stay cheap.
        """
        now = time.monotonic()
        if self.closed:
            raise ClosedError("the client is closed")
        if now - self._last_link_check < _LINK_CHECK_PERIOD and waited < _LINK_CHECK_PERIOD:
            return
        self._last_link_check = now
        if self._native.connected():
            return
        if self.closed:
            raise ClosedError("the client is closed")
        _, reason = self._native.last_reason()
        raise LinkLostError(f"the link to {self.host} is lost", reason, _LINK_LOST)

    def _take(self, name: str, max_records: Optional[int]) -> np.ndarray:
        dtype = dtypes[self._open_types.get(name) or self.record_type(name)]
        limit = (1 << 62) if max_records is None else max(0, int(max_records))
        raw = self._native.take(name, limit)
        if raw.shape[0] == 0:
            return np.empty(0, dtype=dtype)
        return raw.view(dtype).reshape(raw.shape[0])

    def _open_one(self, name: str, seconds: float, max_bytes: int, max_records: Optional[int]) -> None:
        short = self.record_type(name)
        with self._lock:
            if self._open_counts.get(name, 0) == 0:
                capacity = max_records if max_records is not None else self._capacity(name, short, seconds)
                capacity = max(1, min(capacity, max_bytes // dtypes[short].itemsize))
                self._native.add_buffer(name, dtypes[short].itemsize, capacity)
                self._open_types[name] = short
            if self._native.open(name):
                self._open_counts[name] = self._open_counts.get(name, 0) + 1
                return
            failure = self._failure(f"cannot open {name!r}", OpenError)
            # The library counts the open even when the server refuses it.
            self._native.close(name)
            if self._open_counts.get(name, 0) == 0:
                self._native.remove_buffer(name)
            raise failure

    def _capacity(self, name: str, short: str, seconds: float) -> int:
        if short == "CSC":
            rate = self._nominal_frequency(name) / _CSC_SAMPLES
        elif short == "VT":
            rate = float(self._native.sampling_frequency(name) or _ASSUMED_RATES["VT"])
        else:
            rate = _ASSUMED_RATES[short]
        return max(64, math.ceil(seconds * rate))

    def _nominal_frequency(self, name: str) -> float:
        if name not in self._frequencies:
            self._frequencies[name] = float(self._native.sampling_frequency(name) or 0)
        return self._frequencies[name]

    def _targets(self) -> List[Tuple[str, List[RecordCallback]]]:
        with self._lock:
            subscriptions = list(self._subscriptions)
            names = list(self._open_counts)
        targets = []
        for name in names:
            type_name = self._objects.get(name, "")
            short = SERVER_TYPES.get(type_name, "")
            fns = [fn for key, fn in subscriptions if key in (name, type_name, short)]
            if fns:
                targets.append((name, fns))
        return targets

    def _dispatch_events(self) -> None:
        with self._lock:
            fns = list(self._event_callbacks)
        for type_name, event, reason in self._native.take_stream_events():
            for fn in fns:
                try:
                    fn(type_name, _EVENTS.get(event, str(event)), reason)
                except Exception:
                    traceback.print_exc()

    def _dispatch_once(self) -> None:
        """Hands out stream events, then waits up to 0.1 s for records of the subscribed objects and hands them out."""
        self._dispatch_events()
        targets = self._targets()
        if not targets:
            self._closed.wait(0.05)
            return
        self._native.wait([name for name, _ in targets], 0.1)
        for name, fns in targets:
            try:
                chunk = self._take(name, None)
            except Error:
                continue
            if len(chunk) == 0:
                continue
            for fn in fns:
                try:
                    fn(name, chunk)
                except Exception:
                    traceback.print_exc()


def _dispatch(client_ref: "weakref.ReferenceType[Client]") -> None:
    """The callback thread: holds the client only while it works, so an
    unreferenced client can still be collected (and so closed)."""
    while True:
        client = client_ref()
        if client is None or client.closed:
            return
        client._dispatch_once()
        del client


def samples_with_times(records: np.ndarray, frequency: float = 0.0) -> Tuple[np.ndarray, np.ndarray]:
    """Joins continuous-channel records into ``(times_us, samples)``.

    Takes each record's first ``validSamples`` samples (at most 512) and
    spreads their times over its ``sampleFrequency`` (``frequency`` where a
    record gives 0). Records without a frequency give no samples.
    """
    if records.dtype != CSC:
        raise TypeError("samples_with_times() takes continuous-channel records (dtype plenvar.dtypes['CSC'])")
    if len(records) == 0:
        return np.empty(0, dtype=np.float64), np.empty(0, dtype=np.int16)
    valid = np.minimum(records["validSamples"], _CSC_SAMPLES).astype(np.int64)
    rates = records["sampleFrequency"].astype(np.float64)
    rates[rates == 0] = frequency
    valid[rates <= 0] = 0
    step = np.divide(1e6, rates, out=np.zeros_like(rates), where=rates > 0)
    offsets = np.arange(_CSC_SAMPLES, dtype=np.float64)
    times = records["timestamp"].astype(np.float64)[:, None] + offsets[None, :] * step[:, None]
    if np.all(valid == _CSC_SAMPLES):
        return times.reshape(-1), records["samples"].reshape(-1).copy()
    keep = offsets[None, :] < valid[:, None]
    return times[keep], records["samples"][keep]
