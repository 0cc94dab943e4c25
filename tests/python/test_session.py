"""Log in, accounts, the arguments of methods and the reader of answer texts."""

import unittest

import okapa
from okapa_support import FUTOPT_AID, HK_AID, PASSWORD, STOCK_AID, USER, SessionTest


class LoginTest(SessionTest):
    LOG_IN = False

    def test_login_returns_pnret_then_the_other_outs(self):
        self.assertEqual((1, 0, ""), self.app.Login(USER, PASSWORD))
        self.assertEqual(3, self.app.GetAccountCount())

    def test_refused_login_gives_the_brokers_code_and_text(self):
        logged_in, code, message = self.app.Login(USER, "wrong-password")
        self.assertEqual(0, logged_in)
        self.assertNotEqual(0, code)
        self.assertIsInstance(message, str)
        self.assertTrue(message)
        self.assertEqual(0, self.app.GetAccountCount())

    def test_keyword_arguments(self):
        self.assertEqual((1, 0, ""), self.app.Login(sPassword=PASSWORD, sUID=USER))


class AccountsTest(SessionTest):
    def test_list_has_one_account_of_each_type(self):
        header, records = self.decoded(self.app.GetAccountList(), raw=True)
        self.assertEqual({}, header)
        self.assertEqual({"1": STOCK_AID, "2": FUTOPT_AID, "3": HK_AID},
                         {r["Type"]: r["ID"] for r in records})
        self.assertTrue(all(r["UID"] == USER for r in records))

    def test_one_account_by_index(self):
        for index, aid in enumerate([STOCK_AID, FUTOPT_AID, HK_AID]):
            with self.subTest(index=index):
                _, records = self.decoded(self.app.GetAccount(index), raw=True)
                self.assertEqual([aid], [r["ID"] for r in records])

    def test_aid_by_uid(self):
        self.assertIn(STOCK_AID, self.app.GetAIDByUID(USER))


class FailedOperationTest(SessionTest):
    """The methods that answer FALSE for a failed operation: with outs, the outs tell."""

    LOG_IN = False

    def test_log_path_after_init_is_an_error_text(self):
        self.assertTrue(self.app.SetLogPath(self.folder).startswith("Error:"))
        self.assertEqual("Warn: Set Use Default Setting", self.app.SetLogPath(""))

    def test_echo_type_not_accepted_is_false(self):
        for command_type, echo_type in [(2, 5), (9, 0)]:
            with self.subTest(command_type=command_type, echo_type=echo_type):
                self.assertEqual(okapa.FALSE, self.app.SetEchoType(command_type, echo_type))
        self.assertEqual(okapa.OK, self.app.SetEchoType(2, 1))

    def test_a_call_before_init_raises_not_started(self):
        self.app.Fini()
        # Before Init the library answers as a refusal or an empty account would.
        for call in [lambda: self.app.GetAIDByUID(USER),
                     lambda: self.app.SetEchoType(2, 0),
                     lambda: self.app.Login(USER, PASSWORD),
                     lambda: self.app.Stock_QueryOrder(STOCK_AID, 1)]:
            with self.assertRaises(okapa.NotStarted) as raised:
                call()
            self.assertIsInstance(raised.exception, okapa.Error)
            self.assertIn("not started: call Init first", str(raised.exception))
        # The shut-downs and the settings made before Init still run.
        self.assertEqual(okapa.OK, self.app.Fini())
        self.app.SetExecOrderType(0)
        self.assertEqual("", self.app.SetLogPath(self.folder))
        self.assertEqual(1, self.app.Init("")[0])
        self.assertIn(STOCK_AID, self.app.GetAIDByUID(USER))


class ResultCheckTest(unittest.TestCase):
    def test_only_ok_and_false_pass(self):
        okapa._check_result("Login", okapa.OK)
        okapa._check_result("Login", okapa.FALSE)
        for code, text in [(-2147467261, "0x80004003"), (okapa.NO_CONNECTION, "0x80040200"),
                           (2, "0x00000002"), (-1, "0xFFFFFFFF")]:
            with self.subTest(code=code):
                with self.assertRaises(okapa.Error) as raised:
                    okapa._check_result("Stock_QueryOrder", code)
                self.assertIsInstance(raised.exception, OSError)
                self.assertEqual(code, raised.exception.errno)
                self.assertIn("Stock_QueryOrder", str(raised.exception))
                self.assertIn(text, str(raised.exception))


class ArgumentsTest(SessionTest):
    LOG_IN = False

    def test_wrong_arguments_raise_type_error_naming_the_parameters(self):
        cases = [
            (lambda: self.app.Login(USER), "missing sPassword"),
            (lambda: self.app.Login(USER, PASSWORD, "extra"), "Login(sUID, sPassword)"),
            (lambda: self.app.Login(USER, 1234), "sPassword must be a str"),
            (lambda: self.app.Stock_QueryOrder(STOCK_AID, "1"), "nForceQuery must be an int"),
            (lambda: self.app.Login(USER, sUID=USER), "sUID given twice"),
            (lambda: self.app.Logout(sUser=USER), "unknown keyword"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as raised:
                    call()
                self.assertIn(message, str(raised.exception))

    def test_every_method_is_there(self):
        self.assertEqual(34, okapa.METHOD_COUNT)
        for name in ["Init", "Fini2", "GetAccountList", "Stock_NewOrder", "FutOpt_ModifyOrder",
                     "HK_QueryPosition", "MIX_QueryData", "FutOpt_CancelOrder"]:
            self.assertTrue(callable(getattr(self.app, name)), name)

    def test_a_closed_app_refuses_calls(self):
        self.app.Fini()
        self.app.close()
        with self.assertRaises(ValueError):
            self.app.GetAccountCount()
        with self.assertRaises(ValueError):
            self.app.Unadvise(self.cookie)


class DecodeTest(unittest.TestCase):
    def test_header_and_records_with_escapes_undone(self):
        header, records = okapa.decode(
            "<rc=1|count=2><F0=a&amp;b|F1=&lt;x&gt;><F0=&bar;|F1=&equ;&amp;lt;>")
        self.assertEqual({"rc": "1", "count": "2"}, header)
        self.assertEqual([{"F0": "a&b", "F1": "<x>"}, {"F0": "|", "F1": "=&lt;"}], records)

    def test_empty_group_is_an_empty_record_and_unknown_entity_stays(self):
        self.assertEqual(({"rc": "1"}, [{}, {"F0": "&x;"}]), okapa.decode("<rc=1><><F0=&x;>"))

    def test_raw_text_keeps_entities_and_bars_in_values(self):
        self.assertEqual(({}, [{"ID": "a&amp;", "Name": "x|y"}]),
                         okapa.decode("<ID=a&amp;|Name=x|y>", raw=True))

    def test_tail_after_the_records(self):
        text = "<rc=1|cookie=7><Result Code='0'/>"
        self.assertEqual(({"rc": "1", "cookie": "7"}, []), okapa.decode(text))
        self.assertEqual(({"rc": "1", "cookie": "7"}, [], "<Result Code='0'/>"),
                         okapa.decode(text, tail=True))

    def test_text_of_another_form_raises_value_error(self):
        for text in ["x<rc=1>", "<rc=1", "<rc=1|oops>"]:
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    okapa.decode(text)

    def test_non_ascii_text(self):
        self.assertEqual(({"rc": "0", "msg": "此帳號無使用權限"}, []),
                         okapa.decode("<rc=0|msg=此帳號無使用權限>"))


if __name__ == "__main__":
    unittest.main()
