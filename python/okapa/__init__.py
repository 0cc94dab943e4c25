"""The Okapa trading API for Python.

``okapa.Client`` is the SDK: named fields, enums, exceptions on failure, futures and asyncio
for asynchronous work, pushed reports as typed events (see ``help(okapa.Client)``).

``okapa.TradeApp`` is the library's automation object, with the methods, arguments and return
values an automation client of the COM object sees (its users port VBA code to it), and
``okapa.decode`` reads the answer texts its methods return.

The package is typed (PEP 561): ``okapa/_okapa.pyi`` gives every TradeApp method its parameters
and return type, for mypy and other checkers.
"""

from okapa._okapa import (
    FALSE,
    METHOD_COUNT,
    NO_CONNECTION,
    OK,
    Error,
    NotStarted,
    TradeApp,
    _check_result,
    decode,
)
from okapa.client import (
    CallInterrupted,
    CallTimeout,
    Client,
    FutOptMarket,
    HongKongMarket,
    LoginError,
    MarketTrading,
    OrderRejected,
    StockMarket,
)
from okapa.records import (
    Account,
    ConnectionEvent,
    Event,
    Fill,
    FillReport,
    Market,
    OpenInterest,
    Order,
    OrderCondition,
    OrderRecord,
    OrderReport,
    Offset,
    Position,
    PriceType,
    RawEvent,
    ReportEvent,
    Side,
    TimeInForce,
)

__all__ = [
    "Account",
    "CallInterrupted",
    "CallTimeout",
    "Client",
    "ConnectionEvent",
    "Event",
    "Fill",
    "FillReport",
    "FutOptMarket",
    "HongKongMarket",
    "LoginError",
    "Market",
    "MarketTrading",
    "Offset",
    "OpenInterest",
    "Order",
    "OrderCondition",
    "OrderRecord",
    "OrderRejected",
    "OrderReport",
    "Position",
    "PriceType",
    "RawEvent",
    "ReportEvent",
    "Side",
    "StockMarket",
    "TimeInForce",
    "FALSE",
    "METHOD_COUNT",
    "NO_CONNECTION",
    "OK",
    "Error",
    "NotStarted",
    "TradeApp",
    "decode",
]
