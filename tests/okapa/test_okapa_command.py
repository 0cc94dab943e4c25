"""The okapa command's call, watch and help, run as a customer runs them. The program's path
is in the environment variable OKAPA."""

import os
import queue
import signal
import subprocess
import threading
import unittest

OKAPA = os.environ.get("OKAPA", "okapa")
BOUND = 60  # seconds: the longest one command may take


def okapa(*args, env=None, stdin=None):
    """Runs the command; env adds to the environment, in which OKAPA_PASSWORD is unset."""
    environment = {k: v for k, v in os.environ.items() if k != "OKAPA_PASSWORD"}
    environment.update(env or {})
    return subprocess.run([OKAPA, *args], capture_output=True, text=True, timeout=BOUND,
                          env=environment, input=stdin)


class HelpTest(unittest.TestCase):
    def test_lists_every_method_with_its_parameters(self):
        done = okapa("help")
        self.assertEqual(0, done.returncode, done.stderr)
        listing = done.stdout.split("methods of `okapa call` (34)")[1]
        methods = [line.strip() for line in listing.splitlines() if line.startswith("  ")]
        self.assertEqual(34, len(methods), methods)
        self.assertIn("Login(sUID: text, sPassword: text) -> pnErrCode: number, psErrMsg: text, "
                      "pnRet: number", methods)
        self.assertIn("Fini()", methods)
        self.assertIn("GetAccount(idx: number) -> psResult: text", methods)


class TourTest(unittest.TestCase):
    def test_shows_every_call_but_the_password(self):
        done = okapa("tour")
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertIn('ZamoTradeLogin("A123456789", ***, &out, &out) -> 1', done.stdout)
        self.assertNotIn("okapa1234", done.stdout)


class CallTest(unittest.TestCase):
    def test_answers_decoded_into_tables(self):
        cases = [
            (["GetAccountList"], "GetAccountList() = 0",
             ["ID       | 9801-1234567", "F0201-7654321", "9801-7777777"]),
            (["Stock_NewOrder", "9801-1234567", "0", "0", "0", "1", "2330", "1000", "0", "220",
              "", "0", "0", ""],
             'Stock_NewOrder("9801-1234567", 0, 0, 0, 1, "2330", 1000, 0, "220", "", 0, 0, "")'
             " = 0", ["F0 accepted | 1", "F3 order no | S0001"]),
            (["--user", "B223456789", "GetAccountCount"], "GetAccountCount() = 0",
             ["pnRet = 2"]),
            (["Login", "A123456789", "okapa1234"], 'Login("A123456789", ***) = 0',
             ["pnErrCode = 0", "pnRet = 1"]),
            (["Init2", "sim", "B223456789", "okapa1234"],
             'Init2("sim", "B223456789", ***) = 0', ["pnRet = 1"]),
            (["--channel", "sim", "MIX_QueryData", "9801-1234567", "simSetPrice",
              "p0=S&p1=2330&p2=240"],
             'MIX_QueryData("9801-1234567", "simSetPrice", "p0=S&p1=2330&p2=240") = 0',
             ["rc=1", "Ref='240.00'"]),
        ]
        for args, call, expected in cases:
            with self.subTest(args=args):
                done = okapa("call", *args)
                self.assertEqual(0, done.returncode, done.stdout + done.stderr)
                self.assertEqual(call, done.stdout.splitlines()[0])
                for text in expected:
                    self.assertIn(text, done.stdout)
                self.assertNotIn("okapa1234", done.stdout + done.stderr)

    def test_a_refusal_exits_1_with_the_error_decoded(self):
        done = okapa("call", "Stock_NewOrder", "F0201-7654321", "0", "0", "0", "1", "2330",
                     "1000", "0", "220", "", "0", "0", "")
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertIn("rc=0", done.stdout)
        self.assertIn("err=9500", done.stdout)

    def test_a_failure_in_a_record_exits_1(self):
        # The broker answers the cancel of an unknown order (rc=1) with a failed record.
        done = okapa("call", "Stock_CancelOrder", "9801-1234567", "0", "0", "0",
                     "20991231999999", "", "2330", "1", "1000", "1000", "0", "0", "220", "0", "")
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertIn("rc=1", done.stdout)
        self.assertIn("F0 done", done.stdout)
        self.assertIn("7005", done.stdout)

    def test_numbers_beyond_the_librarys_int_are_usage_errors(self):
        order = ["Stock_NewOrder", "9801-1234567", "0", "0", "0", "1", "2330", "QTY", "0", "220",
                 "", "0", "0", ""]
        for quantity in ("99999999999", "-2147483649", "4294968296",
                         "99999999999999999999999"):
            with self.subTest(quantity=quantity):
                done = okapa("call", *[quantity if w == "QTY" else w for w in order])
                self.assertEqual(2, done.returncode, done.stdout + done.stderr)
                self.assertIn("lQty", done.stderr)
                self.assertIn("-2147483648 to 2147483647", done.stderr)
                self.assertEqual("", done.stdout)

    def test_the_password_comes_from_the_environment_or_standard_input(self):
        cases = [
            # (options, OKAPA_PASSWORD, standard input, exit status)
            ([], "wrong", None, 1),
            ([], "okapa1234", None, 0),
            (["--password-stdin"], "wrong", "okapa1234\n", 0),
            (["--password-stdin"], None, "wrong\n", 1),
            (["--password", "okapa1234"], "wrong", None, 0),
        ]
        for options, variable, stdin, status in cases:
            with self.subTest(options=options, variable=variable, stdin=stdin):
                env = {"OKAPA_PASSWORD": variable} if variable is not None else {}
                done = okapa("call", *options, "GetAccountCount", env=env, stdin=stdin)
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                if status == 1:
                    self.assertIn("login of A123456789 refused", done.stderr)

    def test_wrong_arguments_name_the_expected_parameters(self):
        cases = [
            (["Stock_QueryOrder", "9801-1234567"],
             "Stock_QueryOrder takes 2 arguments (sAccountID nForceQuery), got 1"),
            (["Stock_QueryOrder", "9801-1234567", "yes"],
             "nForceQuery must be a whole number, got \"yes\""),
            (["Fini", "now"], "Fini takes 0 arguments (no arguments), got 1"),
            (["NoSuchMethod"], "no method \"NoSuchMethod\""),
            (["--channel"], "option --channel needs a value"),
            ([], "usage: okapa call"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = okapa("call", *args)
                self.assertEqual(2, done.returncode, done.stdout + done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual("", done.stdout)

    def test_a_session_that_cannot_open_exits_1(self):
        cases = [
            (["--password", "wrong", "GetAccountCount"], "login of A123456789 refused"),
            (["--channel", "sim:/no/such/fixture.xml", "GetAccountCount"], "does not start"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = okapa("call", *args)
                self.assertEqual(1, done.returncode, done.stdout + done.stderr)
                self.assertIn(message, done.stderr)


class WatchTest(unittest.TestCase):
    def test_limits_beyond_their_bound_are_usage_errors(self):
        # --events 1 ends a watch that would start all the same.
        for args in (["--seconds", "9223372036854775807", "--events", "1"],
                     ["--seconds", "31536001", "--events", "1"], ["--events", "-1"]):
            with self.subTest(args=args):
                done = okapa("watch", *args)
                self.assertEqual(2, done.returncode, done.stdout + done.stderr)
                self.assertIn("usage: okapa watch", done.stderr)

    def test_ends_after_n_events(self):
        done = okapa("watch", "--events", "2")
        self.assertEqual(0, done.returncode, done.stderr)
        events = [line for line in done.stdout.splitlines() if line.startswith("event ")]
        self.assertEqual(2, len(events), done.stdout)
        self.assertTrue(done.stdout.endswith("watched 2 events\n"), done.stdout)

    def test_prints_events_as_they_come_until_a_signal(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                watch = subprocess.Popen([OKAPA, "watch"], stdout=subprocess.PIPE, text=True)
                lines = queue.Queue()

                def read():
                    for line in watch.stdout:
                        lines.put(line)
                    lines.put(None)

                reader = threading.Thread(target=read)
                reader.start()
                seen = []
                try:
                    # A message server's state (event 1) comes once the user is connected.
                    while not any(line.startswith("event 1: ") for line in seen):
                        line = lines.get(timeout=BOUND)
                        self.assertIsNotNone(line, "watch ended by itself: %s" % seen)
                        seen.append(line)
                    watch.send_signal(sig)
                    self.assertEqual(0, watch.wait(timeout=BOUND))
                finally:
                    if watch.poll() is None:
                        watch.kill()
                        watch.wait()
                    reader.join(BOUND)
                while not lines.empty():
                    line = lines.get()
                    if line is not None:
                        seen.append(line)
                self.assertTrue(seen[-1].startswith("watched "), seen)


if __name__ == "__main__":
    unittest.main()
