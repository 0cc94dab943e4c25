"""Orders in each market, refusals, asynchronous queries and pushed reports."""

import unittest

import okapa
from okapa_support import (EVENT_PUSHED_REPORT, EVENT_QUERY_ANSWER, EVENT_SERVER_STATE,
                           FUTOPT_AID, HK_AID, STOCK_AID, SessionTest)

BUY = 1


class OrderTest(SessionTest):
    def setUp(self):
        super().setUp()
        for command_type in (2, 3):  # queries and MIX queries answer in the call's text
            self.assertEqual(okapa.OK, self.app.SetEchoType(command_type, 0))

    def test_an_order_in_each_market(self):
        # (market, placing call, field of the OID, market letter of the order no)
        orders = [
            ("stock", lambda: self.app.Stock_NewOrder(STOCK_AID, 0, 0, 0, BUY, "2330", 1000, 0,
                                                      "220", "", 0, 0, ""), "F2", "S"),
            ("futures", lambda: self.app.FutOpt_NewOrder(FUTOPT_AID, 0, 0, "TXF", BUY, 0,
                                                         "20000", 2, 0, 0, "", 0, 0), "F1", "F"),
            ("hong kong", lambda: self.app.HK_NewOrder(HK_AID, 0, 0, 0, BUY, "00700", 200, 0,
                                                       "300"), "F1", "G"),
        ]
        for market, place, oid_field, letter in orders:
            with self.subTest(market=market):
                header, records = self.decoded(place())
                self.assertEqual("1", header["rc"])
                self.assertEqual(1, len(records))
                self.assertEqual("1", records[0]["F0"])
                self.assertTrue(records[0][oid_field])
                self.assertTrue(records[0]["F3"].startswith(letter), records[0])

    def test_place_then_cancel_a_stock_order(self):
        # Below the last price the order rests until it is cancelled.
        self.decoded(self.app.MIX_QueryData(STOCK_AID, "simSetPrice", "p0=S&p1=2330&p2=235"))
        _, records = self.decoded(self.app.Stock_NewOrder(STOCK_AID, 0, 0, 0, BUY, "2330", 1000,
                                                          0, "230", "", 0, 0, ""))
        oid, order_no = records[0]["F2"], records[0]["F3"]
        _, records = self.decoded(self.app.Stock_CancelOrder(
            STOCK_AID, 0, 0, 0, oid, order_no, "2330", BUY, 1000, 1000, 0, 0, "230", 0, ""))
        self.assertEqual(("1", oid, "1000"), (records[0]["F0"], records[0]["F2"], records[0]["F1"]))
        _, records = self.decoded(self.app.Stock_QueryOrder(STOCK_AID, 1))
        states = {r["F9"]: r["F28"] for r in records}
        self.assertEqual("Cancelled", states.get(oid), records)

    def test_refusal_is_an_error_text_that_decodes(self):
        # A stock order for the futures account: the call answers, the text says why not.
        text = self.app.Stock_NewOrder(FUTOPT_AID, 0, 0, 0, BUY, "2330", 1000, 0, "230", "", 0, 0,
                                       "")
        header, records = okapa.decode(text)
        self.assertEqual(("0", "9500"), (header["rc"], header["err"]))
        self.assertIsInstance(header["msg"], str)
        self.assertTrue(header["msg"])
        self.assertEqual([], records)

    def test_values_the_library_cannot_hold_are_refused_before_anything_is_sent(self):
        place = self.app.Stock_NewOrder
        cases = [
            # (call, exception, words of its message)
            (lambda: place(STOCK_AID, 0, 0, 0, BUY, "2330", 2**32 + 1000, 0, "220", "", 0, 0,
                           ""), OverflowError, "lQty"),
            (lambda: self.app.HK_NewOrder(HK_AID, 0, 0, 0, BUY, "00700", 2**40, 0, "300"),
             OverflowError, "lQty"),
            (lambda: self.app.FutOpt_NewOrder(FUTOPT_AID, 0, 0, "TXF", BUY, 0, "20000",
                                              -2**31 - 1, 0, 0, "", 0, 0), OverflowError, "nQty"),
            (lambda: place(STOCK_AID, 2**70, 0, 0, BUY, "2330", 1000, 0, "220", "", 0, 0, ""),
             OverflowError, "lTradeDate"),
            (lambda: place(STOCK_AID, 0, 0, 0, BUY, "23\x0030", 1000, 0, "220", "", 0, 0, ""),
             ValueError, "sStockID"),
            (lambda: self.app.MIX_QueryData(STOCK_AID, "simSetPrice", "p0=S&p1=2330&p2=240\x00"),
             ValueError, "sParamString"),
            (lambda: self.app.Login("A123456789\x00junk", "okapa1234"), ValueError, "sUID"),
        ]
        for call, error, name in cases:
            with self.subTest(name=name, error=error.__name__):
                with self.assertRaises(error) as raised:
                    call()
                self.assertIn(name, str(raised.exception))
        for query in (lambda: self.app.Stock_QueryOrder(STOCK_AID, 1),
                      lambda: self.app.FutOpt_QueryOrder(FUTOPT_AID, 0, 1),
                      lambda: self.app.HK_QueryOrder(HK_AID, 1)):
            header, records = self.decoded(query())
            self.assertEqual(("1", []), (header["rc"], records))
        # The int's own limits pass: the broker, not the module, refuses such a quantity.
        header, _ = self.decoded(place(STOCK_AID, 0, 0, 0, BUY, "2330", 2**31 - 1, 0, "220", "",
                                       0, 0, ""))
        self.assertEqual("0", header["rc"])
        self.assertIn("(7003)", header["msg"])  # the quantity, too large

    def test_mix_query_answer_keeps_its_document(self):
        header, records, document = okapa.decode(
            self.app.MIX_QueryData(STOCK_AID, "simSetPrice", "p0=S&p1=2330&p2=240"), tail=True)
        self.assertEqual("1", header["rc"])
        self.assertIn("Ref='240.00'", document)


class AsyncQueryTest(SessionTest):
    def test_query_answer_comes_to_the_callback_with_the_calls_cookie(self):
        _, records = self.decoded(self.app.Stock_NewOrder(STOCK_AID, 0, 0, 0, BUY, "2330", 1000,
                                                          0, "220", "", 0, 0, ""))
        oid = records[0]["F2"]
        self.assertEqual(okapa.OK, self.app.SetEchoType(2, 1))
        header, records = self.decoded(self.app.Stock_QueryOrder(STOCK_AID, 1))
        self.assertEqual(("1", []), (header["rc"], records))
        answer = self.events.wait_for_cookie(EVENT_QUERY_ANSWER, header["cookie"])
        self.assertIsNotNone(answer, "no answer for cookie " + header["cookie"])
        header, records = okapa.decode(answer)
        self.assertEqual("1", header["rc"])
        self.assertIn(oid, [r["F9"] for r in records])


class PushTest(SessionTest):
    def test_reports_of_an_order_and_its_fill_are_pushed(self):
        self.assertEqual(1, self.app.Connect())
        self.assertIsNotNone(self.events.wait_for(EVENT_SERVER_STATE))
        self.assertEqual(okapa.OK, self.app.SetEchoType(3, 0))
        self.decoded(self.app.MIX_QueryData(STOCK_AID, "simSetPrice", "p0=S&p1=2330&p2=235"))
        _, records = self.decoded(self.app.Stock_NewOrder(STOCK_AID, 0, 0, 0, BUY, "2330", 1000,
                                                          0, "235", "", 0, 0, ""))
        order_no = records[0]["F3"]

        def report(event_code):
            def match(text):
                fields = okapa.decode(text)[1][0]
                return (fields.get("F0"), fields.get("F2"), fields.get("F5")) == (
                    STOCK_AID, event_code, order_no)
            return self.events.wait_for(EVENT_PUSHED_REPORT, match)

        self.assertIsNotNone(report("01"), "the acceptance report of " + order_no)
        self.assertIsNotNone(report("04"), "the fill report of " + order_no)
        self.assertEqual(okapa.OK, self.app.Disconnect())


if __name__ == "__main__":
    unittest.main()
