"""The package's exceptions: every failure is a :class:`plenvar.Error`."""

from __future__ import annotations


class Error(Exception):
    """A failure of the client library or of a call on a client.

    ``reason`` holds the library's own account of the failure (what failed
    and why: the host and the socket error, the object, the server's reply);
    ``code`` the library's reason code (``Plenvar::ReasonCode``; 0 when the
    failure is the package's own).
    """

    def __init__(self, message: str, reason: str = "", code: int = 0) -> None:
        super().__init__(f"{message}: {reason}" if reason else message)
        self.reason = reason
        self.code = code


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
