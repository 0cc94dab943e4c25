"""What the Python tests share: the simulator's demo customer, an event recorder that a test
waits on with a bound, and a fixture that gives each test a started, logged-in library with a
log folder of its own."""

import os
import shutil
import tempfile
import threading
import unittest

import okapa

USER = "A123456789"
PASSWORD = "okapa1234"
STOCK_AID = "9801-1234567"
FUTOPT_AID = "F0201-7654321"
HK_AID = "9801-7777777"

WAIT_BOUND = 20  # seconds: the longest a test waits for an event

# Event ids of the library.
EVENT_SERVER_STATE = 1
EVENT_PUSHED_REPORT = 100
EVENT_QUERY_ANSWER = 102

DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data")


def fixture_with_delay(folder, cmd, sub_cmd, milliseconds):
    """The built-in users with a broker that answers the calls of cmd/sub_cmd only after a
    delay (docs/simulator.md lists the commands); the fixture's path, written in folder."""
    with open(os.path.join(DATA_DIR, "sim", "drop_fixture.xml"), encoding="utf-8") as source:
        text = source.read()
    fault = "<Fault Cmd='1' SubCmd='2' Action='drop'/>"
    assert fault in text
    text = text.replace(fault, "<Fault Cmd='%d' SubCmd='%d' Action='delay' Ms='%d'/>"
                        % (cmd, sub_cmd, milliseconds))
    path = os.path.join(folder, "delay_fixture.xml")
    with open(path, "w", encoding="utf-8") as target:
        target.write(text)
    return path


class EventLog:
    """A callable for TradeApp.Advise that keeps every (event id, text) in arrival order."""

    def __init__(self):
        self._events = []
        self._arrived = threading.Condition()

    def __call__(self, event_id, text):
        with self._arrived:
            self._events.append((event_id, text))
            self._arrived.notify_all()

    def events(self):
        with self._arrived:
            return list(self._events)

    def wait_for(self, event_id, match=lambda text: True):
        """The first text of event_id for which match holds; None after the bound."""
        found = []

        def arrived():
            found[:] = [t for i, t in self._events if i == event_id and match(t)]
            return bool(found)

        with self._arrived:
            self._arrived.wait_for(arrived, timeout=WAIT_BOUND)
        return found[0] if found else None

    def wait_for_cookie(self, event_id, cookie):
        return self.wait_for(event_id, lambda text: okapa.decode(text)[0].get("cookie") == cookie)


class SessionTest(unittest.TestCase):
    """Each test starts the library on a channel ("" is the built-in simulator) with its own log
    folder, its events recorded in self.events, and the demo user logged in unless LOG_IN is
    false. Everything is shut down at the end."""

    CHANNEL = ""
    LOG_IN = True

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="okapa-python-")
        self.app = okapa.TradeApp()
        self.app.Fini()  # whatever an earlier test left started
        self.assertEqual("", self.app.SetLogPath(self.folder))
        self.events = EventLog()
        self.cookie = self.app.Advise(self.events)
        started, code, message = self.app.Init(self.CHANNEL)
        self.assertEqual(1, started, message)
        if self.LOG_IN:
            logged_in, code, message = self.app.Login(USER, PASSWORD)
            self.assertEqual((1, 0), (logged_in, code), message)

    def tearDown(self):
        if not self.app.closed:
            self.app.Fini()
        self.app.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def decoded(self, text, raw=False):
        """(header, records) of a method's answer text, which must be of that form."""
        self.assertIsInstance(text, str)
        return okapa.decode(text, raw=raw)
