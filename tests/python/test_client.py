"""okapa.Client against the embedded simulator: every market, futures and asyncio, pushed fills
as typed events, refusals as exceptions, the time-out and Ctrl-C of a waiting call, of a login
and of a start-up, and one session shared by the Clients of a process."""

import asyncio
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
from decimal import Decimal

import okapa
from okapa import Market, ReportEvent, Side
from okapa_support import (FUTOPT_AID, HK_AID, PASSWORD, STOCK_AID, USER, WAIT_BOUND,
                           fixture_with_delay)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "okapa"))
from sim_process import SimServer  # noqa: E402

# Bids of a board lot that rest below each market's price (2330 229, TXF 20494, 00700 443), and
# prices that cross it at once; all of them on their tick and within the day's limits.
RESTING = {Market.STOCK: ("2330", 1000, "220"), Market.FUTOPT: ("TXF", 1, "20000"),
           Market.HK: ("00700", 100, "400")}  # fmt: skip
CROSSING = {Market.STOCK: "240", Market.FUTOPT: "21000", Market.HK: "450"}
ACCOUNTS = {Market.STOCK: STOCK_AID, Market.FUTOPT: FUTOPT_AID, Market.HK: HK_AID}


class ClientTest(unittest.TestCase):
    CHANNEL = ""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="okapa-client-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.client = okapa.Client(self.CHANNEL, log_path=self.folder)
        self.addCleanup(self.client.close)
        self.client.login(USER, PASSWORD)

    def market(self, market):
        return {Market.STOCK: self.client.stock, Market.FUTOPT: self.client.futopt,
                Market.HK: self.client.hk}[market]  # fmt: skip

    def next_event(self, events, want):
        """The first event for which want holds, within the bound; None otherwise."""
        for event in events:
            if want(event):
                return event
        return None


class TradingTest(ClientTest):
    def test_accounts_carry_their_market(self):
        self.assertEqual({Market.STOCK: STOCK_AID, Market.FUTOPT: FUTOPT_AID, Market.HK: HK_AID},
                         {a.market: a.id for a in self.client.accounts})

    def test_place_query_and_cancel_in_every_market(self):
        for market, (symbol, qty, price) in RESTING.items():
            with self.subTest(market=market):
                trading = self.market(market)
                account = ACCOUNTS[market]
                order = trading.place(account, symbol, qty=qty, price=price, side=Side.BUY)
                self.assertEqual((market, "accepted"), (order.market, order.status))
                self.assertTrue(order.order_no)
                found = [o for o in trading.query_orders(account) if o.order_no == order.order_no]
                self.assertEqual(1, len(found))
                self.assertEqual((symbol, Side.BUY, qty, Decimal(price), qty, "Working"),
                                 (found[0].symbol, found[0].side, found[0].quantity,
                                  found[0].price, found[0].open_quantity, found[0].state))
                self.assertEqual("cancelled", trading.cancel(order).status)
                # A second cancel is the broker's refusal, raised with its code.
                with self.assertRaises(okapa.OrderRejected) as refused:
                    trading.cancel(order)
                self.assertIsInstance(refused.exception, okapa.Error)

    def test_modify_takes_quantity_off_and_changes_the_price(self):
        for market, (symbol, lot, price) in RESTING.items():
            with self.subTest(market=market):
                trading = self.market(market)
                account = ACCOUNTS[market]
                order = trading.place(account, symbol, qty=2 * lot, price=price)
                self.assertEqual("modified", trading.modify(order, reduce_by=lot).status)
                expected = (lot, Decimal(price))
                if market is not Market.HK:  # a Hong Kong order's price does not change
                    new_price = str(int(price) + 1)
                    changed = trading.modify(order, price=new_price)
                    self.assertEqual(new_price, changed.price)
                    expected = (lot, Decimal(new_price))
                found = [o for o in trading.query_orders(account) if o.order_no == order.order_no]
                self.assertEqual([expected], [(o.open_quantity, o.price) for o in found])
                with self.assertRaises(ValueError):
                    trading.modify(order, reduce_by=0)

    def test_a_fill_is_queried_and_pushed_as_typed_events(self):
        heard = []
        self.client.on_event(heard.append)
        events = self.client.events(timeout=WAIT_BOUND)
        for market, (symbol, qty, _) in RESTING.items():
            with self.subTest(market=market):
                order = self.market(market).place(ACCOUNTS[market], symbol, qty=qty,
                                                  price=CROSSING[market], side=Side.BUY)
                fills = [f for f in self.market(market).query_fills(ACCOUNTS[market])
                         if f.order_no == order.order_no]  # fmt: skip
                self.assertEqual(1, len(fills))
                self.assertEqual((qty, Side.BUY), (fills[0].quantity, fills[0].side))
                self.assertIsInstance(fills[0].price, Decimal)
                pushed = self.next_event(events, lambda e: isinstance(e, okapa.FillReport)
                                         and e.order_no == order.order_no)  # fmt: skip
                self.assertIsNotNone(pushed, "no fill pushed for %s" % order.order_no)
                self.assertEqual((market, fills[0].match_no, fills[0].price, qty),
                                 (pushed.market, pushed.match_no, pushed.price, pushed.quantity))
        # The callback heard what the iterator gave, the reports of the fills among them.
        self.assertTrue(any(isinstance(e, okapa.OrderReport) and e.event is ReportEvent.FILLED
                            for e in heard))  # fmt: skip

    def test_a_callback_that_raises_keeps_the_event_from_no_other(self):
        reported = []
        self.addCleanup(setattr, sys, "unraisablehook", sys.unraisablehook)
        sys.unraisablehook = lambda unraisable: reported.append(unraisable.exc_value)

        def broken(event):
            raise RuntimeError("a fault in the strategy")

        heard = threading.Event()
        self.client.on_event(broken)
        self.client.on_event(lambda event: isinstance(event, okapa.OrderReport) and heard.set())
        self.client.stock.place(STOCK_AID, "2330", qty=1000, price="220")
        self.assertTrue(heard.wait(WAIT_BOUND))
        self.assertIn("a fault in the strategy", [str(e) for e in reported])

    def test_a_refusal_by_the_library_is_raised_with_its_code(self):
        with self.assertRaises(okapa.OrderRejected) as refused:
            self.client.stock.place("9801-0000000", "2330", qty=1000, price="220")
        self.assertEqual("9500", refused.exception.code)

    def test_futures_and_asyncio_give_the_same_answers(self):
        order = self.client.stock.place_future(STOCK_AID, "2330", qty=1000, price="220").result(
            WAIT_BOUND)
        futures = [self.client.stock.query_orders_future(STOCK_AID) for _ in range(3)]
        answers = [f.result(WAIT_BOUND) for f in futures]
        self.assertTrue(all(a == answers[0] for a in answers))

        async def both():
            return await asyncio.gather(self.client.stock.query_orders_async(STOCK_AID),
                                        self.client.futopt.query_orders_async(FUTOPT_AID))

        stock_orders, _ = asyncio.run(both())
        self.assertEqual(answers[0], stock_orders)
        self.assertIn(order.order_no, [o.order_no for o in stock_orders])


class LoginTest(unittest.TestCase):
    def test_a_refused_login_raises_with_the_brokers_code(self):
        folder = tempfile.mkdtemp(prefix="okapa-client-")
        self.addCleanup(shutil.rmtree, folder, True)
        with okapa.Client(log_path=folder) as client:
            with self.assertRaises(okapa.LoginError) as refused:
                client.login(USER, "wrong")
            self.assertNotEqual(0, refused.exception.code)
            self.assertTrue(refused.exception.message)


class SharedSessionTest(ClientTest):
    def test_clients_share_one_session_until_the_last_closes(self):
        with okapa.Client(log_path=self.folder) as second:
            # Logged in through the first: the second trades at once.
            self.assertIsInstance(second.stock.query_orders(STOCK_AID), list)
            with self.assertRaises(ValueError):
                okapa.Client("tcp://127.0.0.1:1")
        # The first still works once the second has closed.
        self.assertIsInstance(self.client.stock.query_orders(STOCK_AID), list)


class WaitingCallTest(ClientTest):
    def setUp(self):
        fixtures = tempfile.mkdtemp(prefix="okapa-client-fixture-")
        self.addCleanup(shutil.rmtree, fixtures, True)
        # Stock order queries answered three seconds late.
        self.CHANNEL = "sim:" + fixture_with_delay(fixtures, 2, 11, 3000)
        super().setUp()

    def test_a_call_past_its_time_out_raises_and_its_late_answer_is_dropped(self):
        with self.assertRaises(okapa.CallTimeout) as late:
            self.client.stock.query_orders(STOCK_AID, timeout=0.3)
        self.assertIsInstance(late.exception, TimeoutError)
        self.assertIn("outcome is unknown", str(late.exception))
        # The next call gets its own answer, not the late one.
        self.assertIsInstance(self.client.stock.query_orders(STOCK_AID, timeout=WAIT_BOUND), list)

    def test_ctrl_c_interrupts_a_waiting_call_at_once(self):
        sent = threading.Event()

        def interrupt_when_waiting():
            # Only once the call waits for its answer: a Ctrl-C outside the call would end the
            # test run.
            deadline = time.monotonic() + WAIT_BOUND
            while not self.client.waiting_calls() and time.monotonic() < deadline:
                time.sleep(0.01)
            if self.client.waiting_calls():
                time.sleep(0.5)  # from the registration to the wait: a few steps
                sent.set()
                os.kill(os.getpid(), signal.SIGINT)

        interrupter = threading.Thread(target=interrupt_when_waiting)
        interrupter.start()
        self.addCleanup(interrupter.join)
        start = time.monotonic()
        with self.assertRaises(okapa.CallInterrupted) as interrupted:
            self.client.stock.query_orders(STOCK_AID, timeout=WAIT_BOUND)
        # Long before the broker's answer, three seconds away.
        self.assertLess(time.monotonic() - start, 2.5)
        self.assertTrue(sent.is_set())
        self.assertIsInstance(interrupted.exception, KeyboardInterrupt)
        self.assertIn("outcome is unknown", str(interrupted.exception))


def interrupt_once(ready, sent):
    """A thread that sends Ctrl-C to this process once ready() holds, and then sets sent. Only
    then: a Ctrl-C outside the call under test would end the test run."""

    def run():
        deadline = time.monotonic() + WAIT_BOUND
        while not ready() and time.monotonic() < deadline:
            time.sleep(0.01)
        if ready():
            time.sleep(0.5)  # from the call's start to its wait: a few steps
            sent.set()
            os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=run)
    thread.start()
    return thread


def wait_until(condition):
    """Whether condition() came to hold within the bound."""
    deadline = time.monotonic() + WAIT_BOUND
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


class SlowLoginTest(unittest.TestCase):
    """Logins answered three seconds late: the caller stops waiting, the login goes on."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="okapa-client-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.channel = "sim:" + fixture_with_delay(self.folder, 1, 3, 3000)
        self.client = okapa.Client(self.channel, log_path=self.folder)
        self.addCleanup(self.client.close)

    def assert_logged_in_and_connected(self):
        """Once the login in the background has ended: the session works and pushes."""
        self.assertTrue(wait_until(lambda: self.client.waiting_calls() == 0))
        self.assertEqual({Market.STOCK, Market.FUTOPT, Market.HK},
                         {a.market for a in self.client.accounts})
        connected = next((e for e in self.client.events(timeout=WAIT_BOUND)
                          if isinstance(e, okapa.ConnectionEvent) and e.connected), None)
        self.assertIsNotNone(connected, "no message server connected")
        self.assertIsInstance(self.client.stock.query_orders(STOCK_AID), list)

    def test_ctrl_c_interrupts_a_login_at_once_and_the_login_goes_on(self):
        sent = threading.Event()
        interrupter = interrupt_once(lambda: self.client.waiting_calls() > 0, sent)
        self.addCleanup(interrupter.join)
        start = time.monotonic()
        with self.assertRaises(okapa.CallInterrupted) as interrupted:
            self.client.login(USER, PASSWORD)
        self.assertLess(time.monotonic() - start, 2.5)  # the answer is three seconds away
        self.assertTrue(sent.is_set())
        self.assertIn("outcome is unknown", str(interrupted.exception))
        self.assert_logged_in_and_connected()

    def test_a_login_past_its_time_out_raises_and_the_next_waits_for_it(self):
        start = time.monotonic()
        with self.assertRaises(okapa.CallTimeout) as late:
            self.client.login(USER, PASSWORD, timeout=0.3)
        self.assertLess(time.monotonic() - start, 2.5)
        self.assertIsInstance(late.exception, TimeoutError)
        self.assertIn("outcome is unknown", str(late.exception))
        # Sent once the first has ended, and answered in its turn.
        self.client.login(USER, PASSWORD, timeout=WAIT_BOUND)
        self.assert_logged_in_and_connected()

    def test_the_interpreter_exits_with_a_login_given_up_on(self):
        script = textwrap.dedent("""
            import okapa
            client = okapa.Client(%r, log_path=%r)
            try:
                client.login("A123456789", "okapa1234", timeout=0.2)
            except okapa.CallTimeout:
                print("gave up")
            if %r:
                client.close()
        """)
        for close in (True, False):
            with self.subTest(close=close):
                done = subprocess.run(
                    [sys.executable, "-c", script % (self.channel, self.folder, close)],
                    capture_output=True, text=True, timeout=120, env=os.environ.copy())
                self.assertEqual((0, "gave up\n"), (done.returncode, done.stdout), done.stderr)
                self.assertNotIn("Traceback", done.stderr)


class HeldRelay:
    """A relay to a server that holds the first connection until released: a start-up on it
    waits. closed is set once the client has closed its side."""

    def __init__(self, port):
        self.target = ("127.0.0.1", int(port))
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(WAIT_BOUND)
        self.port = self.listener.getsockname()[1]
        self.accepted = threading.Event()
        self.released = threading.Event()
        self.closed = threading.Event()
        self.threads = [threading.Thread(target=self._serve)]
        self.threads[0].start()

    def stop(self):
        self.released.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(WAIT_BOUND)

    def _serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        self.accepted.set()
        self.released.wait(WAIT_BOUND)
        server = socket.create_connection(self.target, timeout=WAIT_BOUND)
        back = threading.Thread(target=self._pump, args=(server, client))
        self.threads.append(back)
        back.start()
        self._pump(client, server)
        self.closed.set()
        back.join(WAIT_BOUND)
        client.close()
        server.close()

    @staticmethod
    def _pump(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class StartUpTest(unittest.TestCase):
    def test_ctrl_c_interrupts_a_start_up_which_is_undone_once_it_ends(self):
        folder = tempfile.mkdtemp(prefix="okapa-client-")
        self.addCleanup(shutil.rmtree, folder, True)
        state = tempfile.mkdtemp(prefix="okapa-client-state-")
        self.addCleanup(shutil.rmtree, state, True)
        server = SimServer("--state", state)
        self.addCleanup(server.stop)
        relay = HeldRelay(server.port)
        self.addCleanup(relay.stop)
        sent = threading.Event()
        interrupter = interrupt_once(relay.accepted.is_set, sent)
        self.addCleanup(interrupter.join)
        start = time.monotonic()
        with self.assertRaises(okapa.CallInterrupted) as interrupted:
            okapa.Client("tcp://127.0.0.1:%d?connect_ms=20000" % relay.port, log_path=folder)
        self.assertLess(time.monotonic() - start, WAIT_BOUND / 2)
        self.assertTrue(sent.is_set())
        self.assertIn("start-up", str(interrupted.exception))
        # The start-up then succeeds, unheard: it is shut down, which closes its connection.
        relay.released.set()
        self.assertTrue(relay.closed.wait(WAIT_BOUND), "the start-up given up on was kept")
        with okapa.Client(log_path=folder) as client:  # the embedded simulator
            client.login(USER, PASSWORD)
            self.assertIsInstance(client.stock.query_orders(STOCK_AID), list)


if __name__ == "__main__":
    unittest.main()
