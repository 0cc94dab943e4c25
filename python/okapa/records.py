"""What the SDK answers with: enums for the codes a call takes, and dataclasses with named fields
for the records of the answers and the pushed reports.

Each kind of record is read by one table per answer (the field of the answer text for each
attribute), kept here and nowhere else; docs/output-text.md documents the fields. Prices are
``decimal.Decimal`` (exact, as the broker wrote them), quantities ``int``.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass, fields
from decimal import Decimal, InvalidOperation
from typing import Callable, Dict, Mapping, Optional, Tuple, Type, TypeVar, Union


class Market(enum.Enum):
    """The market of an account or an order."""

    STOCK = 1  # Taiwan stocks
    FUTOPT = 2  # Taiwan futures and options
    HK = 3  # Hong Kong stocks


class Side(enum.IntEnum):
    """The side of an order (nBS)."""

    BUY = 1
    SELL = 2


class PriceType(enum.IntEnum):
    """The price type of a stock or futures order (nPT): a limit at the price, or at market."""

    LIMIT = 0
    MARKET = 4


class TimeInForce(enum.IntEnum):
    """Rest of day, immediate or cancel, fill or kill (sCond of stocks, nCond of futures)."""

    ROD = 0
    FOK = 1
    IOC = 2


class OrderCondition(enum.IntEnum):
    """The order type of a stock or Hong Kong order (nOT): cash, margin or short."""

    CASH = 0
    MARGIN = 3
    SHORT = 4


class Offset(enum.IntEnum):
    """Open or close, of a futures or options order (nOffset)."""

    OPEN = 0
    CLOSE = 1
    AUTO = 2


class ReportEvent(enum.Enum):
    """What a pushed order report tells."""

    ACCEPTED = 1
    CHANGED = 2
    CANCELLED = 3
    FILLED = 4


@dataclass(frozen=True)
class Account:
    """One account of the logged-in users, as the account list gives it."""

    id: str
    name: str
    user: str
    market: Market
    credit: str
    branch: str


@dataclass(frozen=True)
class Order:
    """An order this client placed, as the broker accepted it: what modify and cancel need."""

    market: Market
    account: str
    oid: str
    order_no: str
    symbol: str
    side: Side
    quantity: int
    price: str
    price_type: int
    time_in_force: int = 0
    condition: int = 0
    trade_type: int = 0
    offset: int = 0
    symbol2: str = ""
    side2: int = 0
    status: str = "accepted"


@dataclass(frozen=True)
class OrderRecord:
    """An order as a query answers it. Attributes a market's answer lacks keep their default."""

    account: str = ""
    oid: str = ""
    order_no: str = ""
    symbol: str = ""
    side: Optional[Side] = None
    quantity: int = 0
    price: Optional[Decimal] = None
    price_type: int = 0
    open_quantity: int = 0
    matched_quantity: int = 0
    cancelled_quantity: int = 0
    finished: bool = False
    fills: int = 0
    changes: int = 0
    average_price: Optional[Decimal] = None
    state: str = ""
    trade_type: int = 0
    trade_date: int = 0
    order_time: str = ""
    changed_at: str = ""
    time_in_force: int = 0
    condition: int = 0
    offset: int = 0
    symbol2: str = ""
    side2: int = 0


@dataclass(frozen=True)
class Fill:
    """A fill as a query answers it."""

    account: str = ""
    oid: str = ""
    order_no: str = ""
    symbol: str = ""
    side: Optional[Side] = None
    quantity: int = 0
    price: Optional[Decimal] = None
    match_no: str = ""
    time: str = ""
    trade_date: int = 0
    trade_type: int = 0
    offset: int = 0
    leg: int = 1


@dataclass(frozen=True)
class Position:
    """A stock position (Taiwan or Hong Kong) as a query answers it."""

    account: str = ""
    symbol: str = ""
    net_quantity: int = 0
    sold_quantity: int = 0
    bought_quantity: int = 0
    average_price: Optional[Decimal] = None


@dataclass(frozen=True)
class OpenInterest:
    """A futures or options net position as a query answers it."""

    account: str = ""
    symbol: str = ""
    side: Optional[Side] = None
    quantity: int = 0
    bought_quantity: int = 0
    sold_quantity: int = 0
    average_price: Optional[Decimal] = None
    trade_date: int = 0


@dataclass(frozen=True)
class OrderReport:
    """A pushed report of a change of an order (event 100)."""

    market: Market
    account: str
    event: Optional[ReportEvent]
    order_no: str
    oid: str
    symbol: str
    quantity: int
    open_quantity: int
    matched_quantity: int
    fields: Mapping[str, str]


@dataclass(frozen=True)
class FillReport:
    """A pushed fill message (event 100), one per leg filled."""

    market: Market
    account: str
    order_no: str
    oid: str
    symbol: str
    side: Optional[Side]
    quantity: int
    price: Optional[Decimal]
    match_no: str
    time: str
    fields: Mapping[str, str]


@dataclass(frozen=True)
class ConnectionEvent:
    """A message server's connection changed (event 1): connected or lost."""

    server_type: int
    connected: bool


@dataclass(frozen=True)
class RawEvent:
    """Any other event of the library, as it came."""

    event_id: int
    text: str


# What Client.events() yields and Client.on_event's callbacks receive.
Event = Union[OrderReport, FillReport, ConnectionEvent, RawEvent]


# --- Reading fields ---------------------------------------------------------------------------


def _int(text: str) -> int:
    text = text.strip()
    try:
        return int(text) if text else 0
    except ValueError:
        return int(Decimal(text))


def _price(text: str) -> Optional[Decimal]:
    text = text.strip()
    if not text:
        return None
    try:
        return Decimal(text)
    except InvalidOperation:
        return None


def _side(text: str) -> Optional[Side]:
    text = text.strip().upper()
    if text in ("1", "B"):
        return Side.BUY
    if text in ("2", "S"):
        return Side.SELL
    return None


def _text(text: str) -> str:
    return text.strip()


def _flag(text: str) -> bool:
    return text.strip() in ("1", "Y")


def _account(text: str) -> str:
    # "OKAPA_<account ID>_<type>" for the logged-in accounts, else the ID as the broker sent it.
    text = text.strip()
    if text.startswith("OKAPA_") and text.count("_") >= 2:
        return text[len("OKAPA_") : text.rindex("_")]
    return text


Reader = Callable[[str], object]
Table = Dict[str, Tuple[str, Reader]]
R = TypeVar("R")


def read(cls: Type[R], table: Table, record: Mapping[str, str]) -> R:
    """One record of an answer as cls, by table (attribute -> (field, reader))."""
    known = {f.name for f in fields(cls)}
    values = {}
    for attribute, (field, reader) in table.items():
        assert attribute in known, attribute
        if field in record:
            values[attribute] = reader(record[field])
    return cls(**values)


STOCK_ORDERS: Table = {
    "account": ("F0", _account), "trade_date": ("F1", _int), "trade_type": ("F2", _int),
    "side": ("F3", _side), "condition": ("F4", _int), "symbol": ("F5", _text),
    "quantity": ("F6", _int), "price": ("F7", _price), "price_type": ("F8", _int),
    "oid": ("F9", _text), "open_quantity": ("F10", _int), "matched_quantity": ("F11", _int),
    "cancelled_quantity": ("F12", _int), "changed_at": ("F14", _text),
    "order_no": ("F15", _text), "finished": ("F16", _flag), "fills": ("F18", _int),
    "changes": ("F21", _int), "average_price": ("F22", _price), "time_in_force": ("F25", _int),
    "order_time": ("F26", _text), "state": ("F28", _text),
}  # fmt: skip

FUTOPT_ORDERS: Table = {
    "account": ("F0", _account), "trade_date": ("F1", _int), "order_no": ("F2", _text),
    "oid": ("F3", _text), "trade_type": ("F4", _int), "symbol": ("F5", _text),
    "side": ("F7", _side), "symbol2": ("F8", _text), "price": ("F9", _price),
    "side2": ("F10", _int), "price_type": ("F11", _int), "order_time": ("F12", _text),
    "quantity": ("F13", _int), "open_quantity": ("F14", _int),
    "matched_quantity": ("F15", _int), "cancelled_quantity": ("F16", _int),
    "offset": ("F17", _int), "time_in_force": ("F18", _int), "finished": ("F20", _flag),
    "state": ("F22", _text), "changed_at": ("F23", _text), "average_price": ("F24", _price),
    "fills": ("F26", _int), "changes": ("F27", _int),
}  # fmt: skip

HK_ORDERS: Table = {
    "account": ("F0", _account), "trade_date": ("F1", _int), "trade_type": ("F2", _int),
    "symbol": ("F3", _text), "condition": ("F4", _int), "side": ("F5", _side),
    "quantity": ("F6", _int), "price": ("F7", _price), "price_type": ("F8", _int),
    "oid": ("F9", _text), "finished": ("F10", _flag), "open_quantity": ("F11", _int),
    "cancelled_quantity": ("F13", _int), "order_time": ("F14", _text),
    "changed_at": ("F15", _text), "state": ("F16", _text), "fills": ("F18", _int),
    "order_no": ("F19", _text), "average_price": ("F20", _price),
    "matched_quantity": ("F27", _int),
}  # fmt: skip

STOCK_FILLS: Table = {
    "account": ("F0", _account), "oid": ("F1", _text), "side": ("F2", _side),
    "symbol": ("F3", _text), "quantity": ("F4", _int), "trade_type": ("F5", _int),
    "price": ("F6", _price), "order_no": ("F8", _text), "time": ("F9", _text),
    "match_no": ("F10", _text), "trade_date": ("F11", _int),
}  # fmt: skip

FUTOPT_FILLS: Table = {
    "account": ("F0", _account), "oid": ("F1", _text), "trade_date": ("F2", _int),
    "order_no": ("F3", _text), "symbol": ("F4", _text), "side": ("F5", _side),
    "quantity": ("F6", _int), "price": ("F7", _price), "trade_type": ("F8", _int),
    "offset": ("F9", _int), "leg": ("F10", _int), "time": ("F11", _text),
    "match_no": ("F12", _text),
}  # fmt: skip

HK_FILLS: Table = {
    "account": ("F0", _account), "oid": ("F1", _text), "side": ("F2", _side),
    "symbol": ("F3", _text), "quantity": ("F4", _int), "trade_type": ("F5", _int),
    "price": ("F6", _price), "order_no": ("F8", _text), "time": ("F9", _text),
    "trade_date": ("F10", _int), "match_no": ("F11", _text),
}  # fmt: skip

STOCK_POSITIONS: Table = {
    "symbol": ("F1", _text), "net_quantity": ("F2", _int), "sold_quantity": ("F8", _int),
    "average_price": ("F30", _price), "account": ("F31", _text),
}  # fmt: skip

HK_POSITIONS: Table = {
    "symbol": ("F0", _text), "net_quantity": ("F1", _int), "bought_quantity": ("F2", _int),
    "sold_quantity": ("F3", _int), "average_price": ("F7", _price), "account": ("F8", _text),
}  # fmt: skip

OPEN_INTEREST: Table = {
    "trade_date": ("F0", _int), "account": ("F1", _text), "symbol": ("F2", _text),
    "side": ("F3", _side), "average_price": ("F5", _price), "quantity": ("F6", _int),
    "bought_quantity": ("F7", _int), "sold_quantity": ("F9", _int),
}  # fmt: skip

_REPORT_MARKETS = {"03": Market.STOCK, "04": Market.FUTOPT, "06": Market.HK}


def _report_event(code: str) -> Optional[ReportEvent]:
    try:
        return ReportEvent(int(code.strip()))
    except ValueError:
        return None


def pushed_report(record: Mapping[str, str]) -> Optional[Union[OrderReport, FillReport]]:
    """An OrderReport or FillReport from the record of event 100; None for another kind."""
    market = _REPORT_MARKETS.get(record.get("F1", ""))
    if market is None:
        return None

    def get(field: str) -> str:
        return record.get(field, "")

    account = _text(get("F0"))
    if market is Market.FUTOPT:
        if _text(get("F3")) == "4":  # a fill message
            return FillReport(market, account, _text(get("F6")), _text(get("F11")),
                              _text(get("F8")), _side(get("F7")), _int(get("F9")),
                              _price(get("F10")), _text(get("F14")), _text(get("F12")),
                              dict(record))  # fmt: skip
        return OrderReport(market, account, _report_event(get("F2")), _text(get("F6")),
                           _text(get("F24")), _text(get("F11")), _int(get("F17")),
                           _int(get("F18")), _int(get("F23")), dict(record))  # fmt: skip
    if len(_text(get("F7"))) > 1:
        # A fill message: the symbol where a report has its one-character limit/market flag.
        return FillReport(market, account, _text(get("F5")), _text(get("F10")),
                          _text(get("F7")), _side(get("F6")), _int(get("F8")),
                          _price(get("F9")), _text(get("F13")), _text(get("F11")),
                          dict(record))  # fmt: skip
    event_field = "F22" if market is Market.STOCK else "F20"
    oid = _text(get("F19")) if market is Market.STOCK else ""
    return OrderReport(market, account, _report_event(get(event_field)), _text(get("F5")), oid,
                       _text(get("F8")), _int(get("F12")), _int(get("F13")), _int(get("F14")),
                       dict(record))  # fmt: skip
