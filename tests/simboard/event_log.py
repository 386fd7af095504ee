"""JSON-lines event log that tests read while the simulated board runs."""

import json
import threading
import time


class EventLog:
    def __init__(self, path):
        # Line-buffered append, so a test polling the file sees each event at once.
        self._file = open(path, "a", encoding="utf-8", buffering=1) if path else None
        self._lock = threading.Lock()  # the port taker records from its own thread

    def record(self, event, **fields):
        if self._file is None:
            return
        entry = {"t": round(time.time(), 6), "event": event, **fields}
        with self._lock:
            self._file.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def close(self):
        with self._lock:
            if self._file is not None:
                self._file.close()
                self._file = None
