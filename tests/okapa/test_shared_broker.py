"""Several okapa processes against one okapa-sim server, as a team paper-trades from several
programs. The programs' paths are in the environment variables OKAPA and OKAPA_SIM; OKAPA may
be a command of several words (a Windows build runs through its Wine wrapper)."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

from sim_process import BOUND, OKAPA_SIM, LineReader, SimServer

OKAPA = shlex.split(os.environ.get("OKAPA", "okapa"))
# A signal reaches the program itself only when nothing wraps it.
SIGNALS_REACH_OKAPA = len(OKAPA) == 1
ACCOUNT = "9801-1234567"


def okapa(*args):
    environment = {k: v for k, v in os.environ.items() if k != "OKAPA_PASSWORD"}
    # A Windows build writes in its code page (Big5 under the tests' Wine): the checks read
    # ASCII only.
    return subprocess.run([*OKAPA, *args], capture_output=True, text=True, errors="replace",
                          timeout=BOUND, env=environment)


def field(output, label):
    """The value of a field in the first record of an answer's table ("F3 order no | S0001")."""
    found = re.search(r"^\s*%s\s*\|\s*(\S+)" % re.escape(label), output, re.MULTILINE)
    return found.group(1) if found else None


class SharedBrokerTest(unittest.TestCase):
    def setUp(self):
        self.server = SimServer()

    def tearDown(self):
        self.assertEqual(0, self.server.stop())

    def test_the_guided_tour_passes_over_tcp(self):
        done = okapa("tour", "--channel", self.server.channel)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertIn("all met", done.stdout)

    def test_the_guided_tour_passes_over_tls(self):
        certs = tempfile.mkdtemp(prefix="okapa-certs-")
        self.addCleanup(shutil.rmtree, certs, True)
        made = subprocess.run([OKAPA_SIM, "make-cert", certs], capture_output=True, text=True,
                              timeout=BOUND)
        self.assertEqual(0, made.returncode, made.stdout + made.stderr)
        server = SimServer("--tls", os.path.join(certs, "cert.pem"),
                           os.path.join(certs, "key.pem"))
        try:
            channel = "tls://%s?ca=%s" % (server.address, os.path.join(certs, "ca.pem"))
            done = okapa("tour", "--channel", channel)
            self.assertEqual(0, done.returncode, done.stdout + done.stderr)
            self.assertIn("all met", done.stdout)
        finally:
            self.assertEqual(0, server.stop())

    def test_an_order_placed_by_one_process_is_cancelled_by_the_next_and_watched_by_a_third(self):
        channel = self.server.channel
        watch = subprocess.Popen([*OKAPA, "watch", "--channel", channel, "--seconds", "600"],
                                 stdout=subprocess.PIPE, text=True, errors="replace")
        events = LineReader(watch.stdout)
        try:
            # The watcher's message server is connected: it receives what happens from here on.
            events.until(lambda line: line.startswith("event 1: "), "the watcher's event 1")

            # A buy below the reference price (229) rests until it is cancelled.
            placed = okapa("call", "--channel", channel, "Stock_NewOrder", ACCOUNT, "0", "0",
                           "0", "1", "2330", "1000", "0", "220", "", "0", "0", "")
            self.assertEqual(0, placed.returncode, placed.stdout + placed.stderr)
            oid = field(placed.stdout, "F2 OID")
            order_no = field(placed.stdout, "F3 order no")
            self.assertIsNotNone(order_no, placed.stdout)

            cancelled = okapa("call", "--channel", channel, "Stock_CancelOrder", ACCOUNT, "0",
                              "0", "0", oid, order_no, "2330", "1", "1000", "1000", "0", "0",
                              "220", "0", "")
            self.assertEqual(0, cancelled.returncode, cancelled.stdout + cancelled.stderr)
            self.assertEqual("1", field(cancelled.stdout, "F0 done"), cancelled.stdout)
            self.assertEqual("1000", field(cancelled.stdout, "F1 quantity cancelled"),
                             cancelled.stdout)

            # The watcher sees the order's report come and then its cancel's.
            events.until(lambda line: order_no in line, "the new order's report")
            events.until(lambda line: order_no in line, "the cancel's report")
        finally:
            watch.send_signal(signal.SIGTERM)
            try:
                watch.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                watch.kill()
                watch.wait()
            events.close()
        if SIGNALS_REACH_OKAPA:
            self.assertEqual(0, watch.returncode, events.seen)

    def test_two_users_in_two_processes_each_see_their_own_accounts_only(self):
        channel = self.server.channel
        for user, own, other in (("A123456789", "9801-1234567", "9801-2222222"),
                                 ("B223456789", "9801-2222222", "9801-1234567")):
            with self.subTest(user=user):
                listed = okapa("call", "--channel", channel, "--user", user, "GetAccountList")
                self.assertEqual(0, listed.returncode, listed.stdout + listed.stderr)
                self.assertIn(own, listed.stdout)
                self.assertNotIn(other, listed.stdout)
                # An order for the other user's account does not go through.
                placed = okapa("call", "--channel", channel, "--user", user, "Stock_NewOrder",
                               other, "0", "0", "0", "1", "2330", "1000", "0", "220", "", "0",
                               "0", "")
                self.assertEqual(1, placed.returncode, placed.stdout + placed.stderr)
                self.assertIn("err=9500", placed.stdout)

    def test_a_stopped_server_is_a_clear_failure_not_a_hang(self):
        channel = self.server.channel
        self.assertEqual(0, self.server.stop())
        done = okapa("call", "--channel", channel + "?connect_ms=500", "GetAccountCount")
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertIn("does not start", done.stderr)


if __name__ == "__main__":
    unittest.main()
