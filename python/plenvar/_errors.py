"""The package's exceptions: every failure is a :class:`plenvar.Error`."""

from __future__ import annotations


class Error(Exception):
    """A failure of the client library or of a call on a client.

    ``reason`` holds what the library wrote to its log about the failure
    (empty when it wrote nothing).
    """

    def __init__(self, message: str, reason: str = "") -> None:
        super().__init__(f"{message}: {reason}" if reason else message)
        self.reason = reason


class ConnectError(Error):
    """Connecting to the server (or router) failed."""


class LinkLostError(Error):
    """The link to the server was lost; records that had arrived were all pulled."""


class UnknownObjectError(Error, KeyError):
    """The server has no object of that name, or it is not open on this client."""

    def __str__(self) -> str:  # KeyError would quote the whole message
        return Exception.__str__(self)


class OpenError(Error):
    """The server refused to open an object."""


class ClosedError(Error):
    """The client has been closed."""
