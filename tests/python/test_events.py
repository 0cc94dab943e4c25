"""Callables as event sinks: their lifetime, a callable that raises, the GIL while a method
waits for the broker, and an interpreter that exits with events in flight."""

import gc
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest
import weakref

import okapa
from okapa_support import (EVENT_QUERY_ANSWER, EVENT_SERVER_STATE, PASSWORD, STOCK_AID, USER,
                           WAIT_BOUND, EventLog, SessionTest, fixture_with_delay)


class Recorder:
    """A callable sink whose lifetime a test can watch through a weak reference."""

    def __init__(self):
        self.log = EventLog()

    def __call__(self, event_id, text):
        self.log(event_id, text)


class SinkTest(SessionTest):
    def async_query(self):
        """Asks for the stock orders asynchronously; answers the call's cookie."""
        self.assertEqual(okapa.OK, self.app.SetEchoType(2, 1))
        header, _ = self.decoded(self.app.Stock_QueryOrder(STOCK_AID, 1))
        return header["cookie"]

    def test_an_advised_callable_lives_until_unadvised(self):
        sink = Recorder()
        alive = weakref.ref(sink)
        cookie = self.app.Advise(sink)
        del sink
        gc.collect()
        self.assertIsNotNone(alive(), "the advised sink was freed")
        query = self.async_query()
        self.assertIsNotNone(alive().log.wait_for_cookie(EVENT_QUERY_ANSWER, query))
        self.assertEqual(okapa.OK, self.app.Unadvise(cookie))
        gc.collect()
        self.assertIsNone(alive(), "the unadvised sink was kept")
        # A cookie taken back, or never given, is an error, not a result to overlook.
        for unknown in (cookie, 12345):
            with self.assertRaises(okapa.Error) as raised:
                self.app.Unadvise(unknown)
            self.assertEqual(okapa.NO_CONNECTION, raised.exception.errno)
            self.assertIn("cookie %d" % unknown, str(raised.exception))

    def test_a_trade_app_made_in_passing_takes_no_events_away(self):
        query = self.async_query()
        self.assertIsNotNone(self.events.wait_for_cookie(EVENT_QUERY_ANSWER, query))
        other = okapa.TradeApp()
        passing = Recorder()
        cookie = other.Advise(passing)
        # Both objects' callables hear the same answer.
        query = self.async_query()
        self.assertIsNotNone(passing.log.wait_for_cookie(EVENT_QUERY_ANSWER, query))
        self.assertIsNotNone(self.events.wait_for_cookie(EVENT_QUERY_ANSWER, query))
        # A cookie belongs to the object that gave it.
        with self.assertRaises(okapa.Error):
            self.app.Unadvise(cookie)
        okapa.TradeApp()  # a temporary, gone at once
        other.close()
        del other
        gc.collect()
        first, second = self.async_query(), self.async_query()
        self.assertIsNotNone(self.events.wait_for_cookie(EVENT_QUERY_ANSWER, second))
        # Events are delivered one at a time, in order: the first answer has reached every
        # callable still advised by the time the second reaches any.
        cookies = [okapa.decode(text)[0].get("cookie") for event_id, text in passing.log.events()
                   if event_id == EVENT_QUERY_ANSWER]
        self.assertNotIn(first, cookies)

    def test_unadvised_callable_is_not_called_again(self):
        sink = Recorder()
        cookie = self.app.Advise(sink)
        self.assertEqual(okapa.OK, self.app.Unadvise(cookie))
        query = self.async_query()
        # The recorder still advised sees the answer, which the unadvised one never gets.
        self.assertIsNotNone(self.events.wait_for_cookie(EVENT_QUERY_ANSWER, query))
        self.assertEqual([], sink.log.events())

    def test_a_callable_may_unadvise_itself(self):
        calls = []
        cookie = None

        def once(event_id, text):
            calls.append(event_id)
            self.app.Unadvise(cookie)

        cookie = self.app.Advise(once)
        first = self.async_query()
        self.assertIsNotNone(self.events.wait_for_cookie(EVENT_QUERY_ANSWER, first))
        second = self.async_query()
        self.assertIsNotNone(self.events.wait_for_cookie(EVENT_QUERY_ANSWER, second))
        self.assertEqual(1, len(calls))

    def test_a_callable_may_close_the_app(self):
        closed = threading.Event()

        def close(event_id, text):
            # Only at the query's answer: an event of the session's start may still be on
            # its way when the sink is advised.
            if event_id != EVENT_QUERY_ANSWER:
                return
            self.app.close()
            closed.set()

        self.app.Advise(close)
        self.async_query()
        self.assertTrue(closed.wait(WAIT_BOUND))
        self.assertTrue(self.app.closed)
        # The library goes on without it: another object receives the events.
        self.app = okapa.TradeApp()
        self.app.Fini()
        events = EventLog()
        self.app.Advise(events)
        self.assertEqual(1, self.app.Init("")[0])
        self.assertEqual(1, self.app.Login(USER, PASSWORD)[0])
        self.assertEqual(1, self.app.Connect())
        self.assertIsNotNone(events.wait_for(EVENT_SERVER_STATE))

    def test_a_callable_that_raises_is_reported_and_delivery_goes_on(self):
        reported = []
        hook_called = threading.Event()

        def hook(unraisable):
            reported.append((unraisable.exc_type, str(unraisable.exc_value), str(unraisable.object)))
            hook_called.set()

        self.addCleanup(setattr, sys, "unraisablehook", sys.unraisablehook)
        sys.unraisablehook = hook
        raising = Recorder()

        def broken(event_id, text):
            raising(event_id, text)
            raise RuntimeError("a fault in the strategy")

        self.app.Advise(broken)
        first = self.async_query()
        self.assertTrue(hook_called.wait(WAIT_BOUND), "the error was not reported")
        second = self.async_query()
        # Both answers reach the callable that raised and the one advised before it.
        for cookie in (first, second):
            self.assertIsNotNone(raising.log.wait_for_cookie(EVENT_QUERY_ANSWER, cookie))
            self.assertIsNotNone(self.events.wait_for_cookie(EVENT_QUERY_ANSWER, cookie))
        exc_type, message, context = reported[0]
        self.assertIs(RuntimeError, exc_type)
        self.assertEqual("a fault in the strategy", message)
        self.assertIn("OnDataResponse", context)
        self.assertGreaterEqual(len(reported), 2)


class GilTest(SessionTest):
    def setUp(self):
        self.fixture_folder = tempfile.mkdtemp(prefix="okapa-python-fixture-")
        self.addCleanup(shutil.rmtree, self.fixture_folder, True)
        # MIX queries answered a second late.
        self.CHANNEL = "sim:" + fixture_with_delay(self.fixture_folder, 6, 5, 1000)
        super().setUp()

    def test_other_threads_run_while_a_call_waits_for_the_broker(self):
        self.assertEqual(okapa.OK, self.app.SetEchoType(3, 0))
        in_call = threading.Event()
        ran = threading.Event()

        def other():
            in_call.wait(WAIT_BOUND)
            ran.set()

        thread = threading.Thread(target=other)
        thread.start()
        in_call.set()
        header, _ = self.decoded(self.app.MIX_QueryData(STOCK_AID, "efQueryAccount", "p0=S"))
        ran_during_call = ran.is_set()
        thread.join(WAIT_BOUND)
        self.assertEqual("1", header["rc"])
        self.assertTrue(ran_during_call, "no other thread ran during the second-long call")


class ExitTest(unittest.TestCase):
    def test_interpreter_exits_cleanly_with_events_in_flight(self):
        folder = tempfile.mkdtemp(prefix="okapa-python-exit-")
        self.addCleanup(shutil.rmtree, folder, True)
        script = textwrap.dedent("""
            import threading, okapa
            app = okapa.TradeApp()
            app.SetLogPath(%r)
            raised = threading.Event()
            def broken(event_id, text):
                raised.set()
                raise ValueError("raised in a callback")
            app.Advise(broken)
            app.Advise(lambda event_id, text: None)
            assert app.Init("")[0] == 1
            assert app.Login("A123456789", "okapa1234")[0] == 1
            assert app.Connect() == 1
            assert raised.wait(20)
            for price in range(210, 220):
                app.Stock_NewOrder("9801-1234567", 0, 0, 0, 1, "2330", 1000, 0, str(price),
                                   "", 0, 0, "")
            print("leaving")
        """) % folder
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              timeout=120, env=os.environ.copy())
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual("leaving\n", done.stdout)
        self.assertIn("ValueError: raised in a callback", done.stderr)
        self.assertIn("OnDataResponse", done.stderr)


if __name__ == "__main__":
    unittest.main()
