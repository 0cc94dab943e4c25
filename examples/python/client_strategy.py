#!/usr/bin/env python3
"""A strategy written with okapa.Client against the embedded broker simulator: log in, buy in
every market at a price that crosses (it fills, and the fill is pushed), rest a bid below it
and cancel it, and read the orders of two markets at once through asyncio.

Run from a build tree:  PYTHONPATH=build/linux/python python3 examples/python/client_strategy.py
Exit status 0 when the session went as planned."""

import asyncio
import sys
import tempfile
from typing import Dict, List

import okapa
from okapa import Market, Side

USER, PASSWORD = "A123456789", "okapa1234"  # the simulator's demo customer
# symbol, quantity (a board lot), a price that crosses the market, a bid that rests below it:
# each on its tick and, in Taiwan, within the day's limits around the reference price (2330
# 229, TXF 20494; 00700 stands at 443)
PLAN = {
    Market.STOCK: ("2330", 1000, "240", "220"),
    Market.FUTOPT: ("TXF", 1, "21000", "20000"),
    Market.HK: ("00700", 100, "450", "400"),
}
WAIT = 20.0  # seconds: the longest the strategy waits for a pushed fill


def check(condition: bool, what: str) -> None:
    print(("ok    " if condition else "FAILED ") + what)
    if not condition:
        sys.exit(1)


async def orders_of_two_markets(c: okapa.Client, accounts: Dict[Market, str]) -> List[int]:
    stock, futures = await asyncio.gather(c.stock.query_orders_async(accounts[Market.STOCK]),
                                          c.futopt.query_orders_async(accounts[Market.FUTOPT]))
    return [len(stock), len(futures)]


def main() -> None:
    with okapa.Client(log_path=tempfile.mkdtemp(prefix="okapa-client-strategy-")) as c:
        c.login(USER, PASSWORD)
        accounts = {a.market: a.id for a in c.accounts}
        check(set(accounts) == set(PLAN), "an account in every market")
        markets = {Market.STOCK: c.stock, Market.FUTOPT: c.futopt, Market.HK: c.hk}
        events = c.events(timeout=WAIT)
        for market, (symbol, qty, crossing, resting) in PLAN.items():
            trading = markets[market]
            bought = trading.place(accounts[market], symbol, qty=qty, price=crossing,
                                   side=Side.BUY)
            fill = next((e for e in events if isinstance(e, okapa.FillReport)
                         and e.order_no == bought.order_no), None)  # fmt: skip
            check(fill is not None and fill.quantity == qty,
                  "%s %s: bought %d, fill pushed at %s" % (market.name, symbol, qty,
                                                           fill.price if fill else "-"))
            bid = trading.place(accounts[market], symbol, qty=qty, price=resting, side=Side.BUY)
            check(trading.cancel(bid).status == "cancelled",
                  "%s %s: bid %s rested and was cancelled" % (market.name, symbol, resting))
        counts = asyncio.run(orders_of_two_markets(c, accounts))
        check(counts == [2, 2], "two stock and two futures orders, read at once")


if __name__ == "__main__":
    main()
