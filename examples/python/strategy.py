#!/usr/bin/env python3
"""A strategy in miniature against the embedded broker simulator: log in, watch fills as they
are pushed, move the last price within the day's limits, buy at it (it fills), rest a bid below
it and cancel it.

Run from a build tree:  PYTHONPATH=build/linux/python python3 examples/python/strategy.py
Exit status 0 when the session went as planned."""

import queue
import sys
import tempfile
from typing import Dict, Optional

import okapa

USER, PASSWORD = "A123456789", "okapa1234"  # the simulator's demo customer
# 2330's reference price is 229.00, so its last price may move from 206.50 to 251.50 today.
SYMBOL, LAST, BID = "2330", "235", "230"
BUY, LIMIT = 1, 0
PUSHED_REPORT = 100  # event of an order's pushed report
FILLED = "04"  # event code of a report (F2): 01 accepted, 03 cancelled, 04 filled
WAIT = 20  # seconds: the longest the strategy waits for the broker


def check(condition: bool, what: str) -> None:
    print(("ok    " if condition else "FAILED ") + what)
    if not condition:
        sys.exit(1)


class Fills:
    """Receives every event on the library's thread; keeps the fill reports for the strategy."""

    def __init__(self) -> None:
        self.reports: "queue.Queue[Dict[str, str]]" = queue.Queue()

    def __call__(self, event_id: int, text: str) -> None:
        if event_id == PUSHED_REPORT:
            _, records = okapa.decode(text)
            if records and records[0].get("F2") == FILLED:
                self.reports.put(records[0])

    def next(self) -> Optional[Dict[str, str]]:
        try:
            return self.reports.get(timeout=WAIT)
        except queue.Empty:
            return None


def main() -> None:
    app = okapa.TradeApp()
    app.SetLogPath(tempfile.mkdtemp(prefix="okapa-strategy-"))
    fills = Fills()
    app.Advise(fills)
    started, code, message = app.Init("")
    check(started == 1, "started on the embedded simulator (%s %s)" % (code, message))
    logged_in, code, message = app.Login(USER, PASSWORD)
    check(logged_in == 1, "logged in as %s (%s %s)" % (USER, code, message))
    _, accounts = okapa.decode(app.GetAccountList(), raw=True)
    stock = next(a["ID"] for a in accounts if a["Type"] == "1")
    check(app.Connect() == 1, "connected to the message servers")
    app.SetEchoType(3, 0)  # MIX queries answer in the call's own text
    header, _ = okapa.decode(
        app.MIX_QueryData(stock, "simSetPrice", "p0=S&p1=%s&p2=%s" % (SYMBOL, LAST)))
    check(header["rc"] == "1", "%s last traded at %s" % (SYMBOL, LAST))

    # A buy at the last price fills at once; its fill comes as a pushed report.
    text = app.Stock_NewOrder(stock, 0, 0, 0, BUY, SYMBOL, 1000, LIMIT, LAST, "", 0, 0, "")
    header, records = okapa.decode(text)
    check(header["rc"] == "1" and records[0]["F0"] == "1", "bought 1000 %s at %s: order %s"
          % (SYMBOL, LAST, records[0]["F3"]))
    fill = fills.next()
    check(fill is not None and fill["F5"] == records[0]["F3"],
          "fill report of order %s" % (fill or {}).get("F5"))

    # A bid below the last price rests; the strategy changes its mind and cancels it.
    text = app.Stock_NewOrder(stock, 0, 0, 0, BUY, SYMBOL, 2000, LIMIT, BID, "", 0, 0, "")
    header, records = okapa.decode(text)
    check(header["rc"] == "1", "bid 2000 %s at %s: order %s" % (SYMBOL, BID, records[0]["F3"]))
    oid, order_no = records[0]["F2"], records[0]["F3"]
    text = app.Stock_CancelOrder(stock, 0, 0, 0, oid, order_no, SYMBOL, BUY, 2000, 2000, 0, 0,
                                 BID, LIMIT, "")
    header, records = okapa.decode(text)
    check(records[0]["F0"] == "1" and records[0]["F1"] == "2000", "cancelled order %s" % order_no)

    app.Disconnect()
    app.Logout(USER)
    app.Fini()
    app.close()
    print("strategy finished")


if __name__ == "__main__":
    main()
