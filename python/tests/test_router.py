"""Through a real Router: records, and an open the router refuses."""

from __future__ import annotations

import time

import numpy as np
import pytest

import plenvar


LONG_NAME = "CSC-with-a-long-name"


def test_records_through_the_router(start_sim, start_router, tmp_path) -> None:
    objects = tmp_path / "objects.txt"
    objects.write_text(f"CSC1 CscAcqEnt\nTT1 TTScAcqEnt\n{LONG_NAME} CscAcqEnt\n")
    start_sim("--rate-scale", "20", "--objects", str(objects))
    # The router refuses stream commands whose names are longer than this.
    start_router("--max-name-bytes", "16")
    with plenvar.Client("127.0.0.1", router=True) as client:
        client.open("CSC1", "TT1", seconds=200)
        with pytest.raises(plenvar.OpenError, match=LONG_NAME) as refused:
            client.open(LONG_NAME)
        assert refused.value.reason
        assert client.open_count(LONG_NAME) == 0 and client.connected
        chunks = []
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            chunks.append(client.pull("CSC1", timeout=0.2))
        records = np.concatenate(chunks)
        assert len(records) > 20 and np.all(np.diff(records["timestamp"].astype(np.int64)) == 16000)
        assert len(client.pull("TT1", timeout=2.0)) > 0
        assert client.dropped("CSC1") == 0
