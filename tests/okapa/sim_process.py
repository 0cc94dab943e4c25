"""What the drivers of programs against an okapa-sim server share: reading a process's output
with every wait bounded, and the server itself. The server's path is in the environment
variable OKAPA_SIM."""

import os
import queue
import re
import signal
import subprocess
import threading

OKAPA_SIM = os.environ.get("OKAPA_SIM", "okapa-sim")
BOUND = 120  # seconds: the longest one command may take (a Wine start-up included)


class LineReader:
    """Reads a process's output on a thread of its own, so every wait has a bound."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = queue.Queue()
        self.seen = []
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def close(self):
        """Once the process has ended: the rest of its output is read, then the pipe closed."""
        self.thread.join(BOUND)
        self.stream.close()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line)
        self.lines.put(None)

    def next(self, what):
        line = self.lines.get(timeout=BOUND)
        if line is None:
            raise AssertionError("the output ended while waiting for %s: %s" % (what, self.seen))
        self.seen.append(line)
        return line

    def until(self, predicate, what):
        while True:
            line = self.next(what)
            if predicate(line):
                return line


class SimServer:
    """An okapa-sim listening on listen (port 0: one of its choosing), stopped with SIGTERM at
    the end or killed as a crash would end it."""

    def __init__(self, *args, listen="127.0.0.1:0"):
        self.process = subprocess.Popen([OKAPA_SIM, "--listen", listen, *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, errors="replace")
        self.output = LineReader(self.process.stdout)
        self.log = LineReader(self.process.stderr)
        first = self.output.next("the server's first line")
        found = re.fullmatch(r"listening on (\S+):(\d+) web (\S+):(\d+)\n", first)
        if not found:
            self.stop()
            raise AssertionError("unexpected first line: %r" % first)
        self.port = found.group(2)
        self.address = "%s:%s" % (found.group(1), found.group(2))
        self.channel = "tcp://" + self.address

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise
            finally:
                self.output.close()
                self.log.close()
        return self.process.returncode

    def kill(self):
        """Ends it at once with SIGKILL: no close frame, nothing flushed."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=BOUND)
        self.output.close()
        self.log.close()
