"""The module over a network channel, against an okapa-sim process (its path in OKAPA_SIM):
the same calls and pushes as on the built-in simulator, and a connection the server closes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import okapa
from okapa_support import EVENT_PUSHED_REPORT, EVENT_SERVER_STATE, STOCK_AID, SessionTest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "okapa"))
from sim_process import BOUND, OKAPA_SIM, SimServer  # noqa: E402

BUY = 1


def stock_server_state(connected):
    """A match for event 1's text about the stock message server (account type 1)."""
    return lambda text: ("1,%d" % connected) in text


class NetworkSessionTest(SessionTest):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="okapa-python-state-")
        self.server = SimServer("--state", self.state)
        self.addCleanup(shutil.rmtree, self.state, True)
        self.addCleanup(self.server.stop)
        self.CHANNEL = self.server.channel + "?timeout_ms=20000"
        super().setUp()
        for command_type in (2, 3):  # queries and MIX queries answer in the call's text
            self.assertEqual(okapa.OK, self.app.SetEchoType(command_type, 0))

    def ctl(self, *command):
        done = subprocess.run([OKAPA_SIM, "ctl", "--state", self.state, *command],
                              capture_output=True, text=True, timeout=BOUND)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        return done.stdout

    def place_resting_order(self):
        self.decoded(self.app.MIX_QueryData(STOCK_AID, "simSetPrice", "p0=S&p1=2330&p2=235"))
        header, records = self.decoded(self.app.Stock_NewOrder(
            STOCK_AID, 0, 0, 0, BUY, "2330", 1000, 0, "230", "", 0, 0, ""))
        self.assertEqual("1", header["rc"], header)
        return records[0]["F3"]

    def test_an_order_placed_over_tcp_is_reported_and_queried(self):
        self.assertEqual(1, self.app.Connect())
        self.assertIsNotNone(self.events.wait_for(EVENT_SERVER_STATE, stock_server_state(1)))
        order_no = self.place_resting_order()

        def accepted(text):
            fields = okapa.decode(text)[1][0]
            return (fields.get("F2"), fields.get("F5")) == ("01", order_no)

        self.assertIsNotNone(self.events.wait_for(EVENT_PUSHED_REPORT, accepted), order_no)
        _, records = self.decoded(self.app.Stock_QueryOrder(STOCK_AID, 1))
        self.assertIn(order_no, [r["F15"] for r in records], records)

    def test_a_connection_the_server_closes_is_reported_and_comes_back(self):
        self.assertEqual(1, self.app.Connect())
        self.assertIsNotNone(self.events.wait_for(EVENT_SERVER_STATE, stock_server_state(1)))
        self.assertTrue(self.ctl("close-connections").startswith("ok"))
        self.assertIsNotNone(self.events.wait_for(EVENT_SERVER_STATE, stock_server_state(0)))

        def back():
            states = [t for i, t in self.events.events() if i == EVENT_SERVER_STATE]
            return sum(stock_server_state(1)(t) for t in states) >= 2

        self.assertIsNotNone(self.events.wait_for(EVENT_SERVER_STATE, lambda _: back()),
                             self.events.events())
        # The session was resumed on the new connection: calls work without a new login.
        self.place_resting_order()


if __name__ == "__main__":
    unittest.main()
