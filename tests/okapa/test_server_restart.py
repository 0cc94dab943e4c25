"""A customer's program through the kill and restart of its server: the program trades, the
server is killed (SIGKILL) with a call in flight and started again on the same state and port,
and the program exits 0 only when every order's reports and fills arrived exactly once and
agree with the restarted server's book. The program (net_restart_client) cannot signal the
server itself when it is a Windows build under Wine, so this driver does, when the program
asks. Its command is in RESTART_CLIENT (several words when wrapped), the server's fixture in
OKAPA_NET_FIXTURE, the server in OKAPA_SIM."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

from sim_process import BOUND, LineReader, SimServer

RESTART_CLIENT = shlex.split(os.environ.get("RESTART_CLIENT", "net_restart_client"))
FIXTURE = os.environ.get("OKAPA_NET_FIXTURE", "no_permit_fixture.xml")


class ServerRestartTest(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="okapa_restart_")
        self.server = self.start_server("127.0.0.1:0")

    def tearDown(self):
        try:
            self.assertEqual(0, self.server.stop())
        finally:
            shutil.rmtree(self.state, ignore_errors=True)

    def start_server(self, listen):
        return SimServer("--fixture", FIXTURE, "--state", self.state, listen=listen)

    def test_every_report_and_fill_arrives_once_across_a_killed_and_restarted_server(self):
        # A call time-out longer than any wait: a call that fails before it did not wait.
        channel = self.server.channel + "?timeout_ms=60000"
        client = subprocess.Popen([*RESTART_CLIENT, channel], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  errors="replace")
        said = LineReader(client.stdout)
        errors = LineReader(client.stderr)
        try:
            said.until(lambda line: line.startswith("kill the server"), "the call in flight")
            self.server.kill()
            said.until(lambda line: line.startswith("restart the server"), "the loss seen")
            self.server = self.start_server("127.0.0.1:" + self.server.port)
            client.stdin.write("restarted\n")
            client.stdin.flush()
            code = client.wait(timeout=BOUND)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
            said.close()
            errors.close()
            # What the program said went wrong, for whichever check fails.
            while not errors.lines.empty():
                line = errors.lines.get_nowait()
                if line is not None:
                    sys.stderr.write(line)
        self.assertEqual(0, code, "".join(said.seen))


if __name__ == "__main__":
    unittest.main()
