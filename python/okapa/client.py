"""okapa.Client: the SDK over TradeApp, with named fields, exceptions and futures.

    import okapa
    from okapa import Side

    with okapa.Client() as c:                       # "" is the embedded simulator
        c.login("A123456789", "okapa1234")
        stock = next(a for a in c.accounts if a.market is okapa.Market.STOCK)
        order = c.stock.place(stock.id, "2330", qty=1000, price="600", side=Side.BUY)
        for o in c.stock.query_orders(stock.id):
            print(o.order_no, o.state, o.matched_quantity)
        for event in c.events(timeout=1):
            print(event)

Every order and query is sent asynchronously and its answer matched by cookie: a method
without a suffix waits for it, ``..._future`` returns a ``concurrent.futures.Future`` and
``..._async`` is a coroutine for asyncio. A waiting call ends at its time-out (the ``timeout``
keyword, in seconds; by default the library's 120 s) with ``CallTimeout``, or at Ctrl-C with
``CallInterrupted``; either way the call's outcome is unknown (its late answer is dropped),
so an order's fate comes from its pushed reports or a query.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import dataclasses
import queue
import threading
from typing import Any, Callable, Dict, Iterator, List, Optional, TypeVar

from okapa import records as rec
from okapa._okapa import Error, TradeApp, decode
from okapa.records import (
    Account,
    Fill,
    Market,
    OpenInterest,
    Order,
    OrderCondition,
    OrderRecord,
    Position,
    PriceType,
    Side,
    TimeInForce,
)

T = TypeVar("T")

DEFAULT_TIMEOUT = 120.0  # seconds: the library's own call time-out

# Event ids of the library.
_SERVER_STATE = 1
_PUSHED_REPORT = 100
_ANSWERS = (101, 102, 103)  # orders, queries, MIX queries


class LoginError(Error):
    """The broker refused the login: ``code`` and ``message`` are its own."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(code, "login refused: %s (%d)" % (message, code))
        self.code = code
        self.message = message


class OrderRejected(Error):
    """The library or the broker refused an order, a change or a cancel, or a query failed:
    ``code`` and ``message`` as the answer gave them."""

    def __init__(self, code: str, message: str) -> None:
        super().__init__(_number(code), "refused: %s (%s)" % (message, code))
        self.code = code
        self.message = message


class CallTimeout(Error, TimeoutError):
    """No answer within the call's time-out."""


class CallInterrupted(KeyboardInterrupt):
    """Ctrl-C while a call waited for its answer."""


_UNKNOWN = (
    "; the call's outcome is unknown (a late answer is dropped): an order's fate comes from "
    "its pushed reports or a query"
)


def _number(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        return -1


def _records(text: str) -> List[Dict[str, str]]:
    """The records of an answer; OrderRejected when its header says rc=0."""
    header, records = decode(text)
    if header.get("rc") != "1":
        raise OrderRejected(header.get("err", ""), header.get("msg", ""))
    return list(records)


class _Session:
    """The library started once for every Client of the process: one TradeApp, one callable
    that routes answers to their futures by cookie and every other event to the clients."""

    _lock = threading.Lock()
    _current: Optional["_Session"] = None

    def __init__(self, channel: str, log_path: Optional[str]) -> None:
        self.app = TradeApp()
        self.channel = channel
        self.users = 0
        self._sending = threading.Lock()  # held from a call to its future's registration
        self._pending: Dict[str, "_Pending"] = {}
        self._listeners: List[Callable[[object], None]] = []
        self._listeners_lock = threading.Lock()
        if log_path is not None:
            self.app.SetLogPath(log_path)
        self._cookie = self.app.Advise(self._on_event)
        started, code, message = self.app.Init(channel)
        if started != 1:
            self.app.Unadvise(self._cookie)
            self.app.close()
            raise Error(code, "the library did not start on %r: %s" % (channel, message))
        for command_type in (1, 2, 3):
            self.app.SetEchoType(command_type, 1)

    @classmethod
    def join(cls, channel: str, log_path: Optional[str]) -> "_Session":
        with cls._lock:
            if cls._current is None:
                cls._current = _Session(channel, log_path)
            elif cls._current.channel != channel:
                raise ValueError("a session on %r runs in this process; a Client on %r would "
                                 "share it" % (cls._current.channel, channel))
            cls._current.users += 1
            return cls._current

    def leave(self) -> None:
        with _Session._lock:
            self.users -= 1
            if self.users > 0:
                return
            _Session._current = None
        self.app.Fini()
        self.app.close()
        with self._sending:
            waiting, self._pending = list(self._pending.values()), {}
        for pending in waiting:
            pending.future.cancel()

    def listen(self, listener: Callable[[object], None]) -> None:
        with self._listeners_lock:
            self._listeners.append(listener)

    def unlisten(self, listener: Callable[[object], None]) -> None:
        with self._listeners_lock:
            if listener in self._listeners:
                self._listeners.remove(listener)

    def submit(self, call: Callable[[], str],
               convert: Callable[[str], T]) -> "concurrent.futures.Future[T]":
        """Sends call (a TradeApp method in asynchronous mode) and answers a future for what
        convert makes of its answer."""
        future: "concurrent.futures.Future[T]" = concurrent.futures.Future()
        with self._sending:
            text = call()
            header, _ = decode(text)
            cookie = header.get("cookie")
            if header.get("rc") == "1" and cookie:
                self._pending[cookie] = _Pending(future, convert)
                future.cookie = cookie  # type: ignore[attr-defined]
                return future
        # Refused before anything was sent, or answered at once.
        _resolve(future, convert, text)
        return future

    def waiting(self) -> int:
        """How many calls wait for their answers."""
        with self._sending:
            return len(self._pending)

    def forget(self, future: "concurrent.futures.Future[Any]") -> None:
        cookie = getattr(future, "cookie", None)
        with self._sending:
            if cookie is not None and self._pending.get(cookie, None) is not None:
                if self._pending[cookie].future is future:
                    del self._pending[cookie]

    def _on_event(self, event_id: int, text: str) -> None:
        if event_id in _ANSWERS:
            try:
                header, _ = decode(text)
            except ValueError:  # not an answer text: no call can be told which it answers
                return
            with self._sending:
                pending = self._pending.pop(header.get("cookie", ""), None)
            if pending is not None:  # else a late answer, or the library's own query
                _resolve(pending.future, pending.convert, text)
            return
        event = _typed_event(event_id, text)
        with self._listeners_lock:
            listeners = list(self._listeners)
        # A callback that raises keeps the event from none of the others; the first error is
        # then reported as any callback's is.
        failure: Optional[BaseException] = None
        for listener in listeners:
            try:
                listener(event)
            except Exception as error:
                failure = failure or error
        if failure is not None:
            raise failure


class _Pending:
    def __init__(self, future: "concurrent.futures.Future[Any]", convert: Callable[[str], Any]):
        self.future = future
        self.convert = convert


def _resolve(future: "concurrent.futures.Future[T]", convert: Callable[[str], T],
             text: str) -> None:
    if not future.set_running_or_notify_cancel():
        return
    try:
        future.set_result(convert(text))
    except BaseException as error:  # the caller's to see, not the delivery thread's
        future.set_exception(error)


def _typed_event(event_id: int, text: str) -> object:
    try:
        if event_id == _SERVER_STATE:
            server_type, state = text.split(",", 1)
            return rec.ConnectionEvent(int(server_type), state.strip() == "1")
        if event_id == _PUSHED_REPORT:
            _, records = decode(text)
            if records:
                report = rec.pushed_report(records[0])
                if report is not None:
                    return report
    except ValueError:
        pass
    return rec.RawEvent(event_id, text)


def _wait(session: _Session, future: "concurrent.futures.Future[T]", timeout: Optional[float]) -> T:
    limit = DEFAULT_TIMEOUT if timeout is None else timeout
    try:
        return future.result(timeout=limit)
    except concurrent.futures.TimeoutError:
        session.forget(future)
        raise CallTimeout("no answer within %g s%s" % (limit, _UNKNOWN)) from None
    except KeyboardInterrupt:
        session.forget(future)
        raise CallInterrupted("interrupted while waiting for the answer" + _UNKNOWN) from None


async def _await(session: _Session, future: "concurrent.futures.Future[T]",
                 timeout: Optional[float]) -> T:
    limit = DEFAULT_TIMEOUT if timeout is None else timeout
    try:
        return await asyncio.wait_for(asyncio.wrap_future(future), limit)
    except asyncio.TimeoutError:
        session.forget(future)
        raise CallTimeout("no answer within %g s%s" % (limit, _UNKNOWN)) from None


class _Market:
    market: Market

    def __init__(self, session: _Session) -> None:
        self._session = session
        self._app = session.app

    def _order_answer(self, text: str, make: Callable[[Dict[str, str]], Order]) -> Order:
        records = _records(text)
        if not records or records[0].get("F0") != "1":
            record = records[0] if records else {}
            raise OrderRejected(record.get("F6", ""),
                                record.get("F7", "the order was not accepted"))
        return make(records[0])

    def _query(self, call: Callable[[], str], cls: Any,
               table: rec.Table) -> "concurrent.futures.Future[Any]":
        return self._session.submit(
            call, lambda text: [rec.read(cls, table, r) for r in _records(text)])


class StockMarket(_Market):
    """Taiwan stocks: orders in shares (a board lot is 1,000), prices as decimal texts."""

    market = Market.STOCK

    def place_future(self, account: str, symbol: str, qty: int, price: str = "",
                     side: Side = Side.BUY, *, price_type: PriceType = PriceType.LIMIT,
                     time_in_force: TimeInForce = TimeInForce.ROD,
                     condition: OrderCondition = OrderCondition.CASH,
                     trade_type: int = 0) -> "concurrent.futures.Future[Order]":
        def made(r: Dict[str, str]) -> Order:
            return Order(Market.STOCK, account, r.get("F2", ""), r.get("F3", ""), symbol, side,
                         int(r.get("F1") or qty), price, int(price_type), int(time_in_force),
                         int(condition), trade_type)

        return self._session.submit(
            lambda: self._app.Stock_NewOrder(account, 0, trade_type, int(condition), int(side),
                                             symbol, qty, int(price_type), price, "", 0, 0,
                                             str(int(time_in_force))),
            lambda text: self._order_answer(text, made))  # fmt: skip

    def place(self, account: str, symbol: str, qty: int, price: str = "", side: Side = Side.BUY,
              *, timeout: Optional[float] = None, **options: Any) -> Order:
        """Places an order; the accepted Order, or OrderRejected with the refusal's code."""
        future = self.place_future(account, symbol, qty, price, side, **options)
        return _wait(self._session, future, timeout)

    def cancel_future(self, order: Order) -> "concurrent.futures.Future[Order]":
        return self._session.submit(
            lambda: self._app.Stock_CancelOrder(order.account, 0, order.trade_type,
                                                order.condition, order.oid, order.order_no,
                                                order.symbol, int(order.side), order.quantity,
                                                order.quantity, 0, 0, order.price,
                                                order.price_type, str(order.time_in_force)),
            lambda text: self._order_answer(text, _cancelled(order)))

    def modify_future(self, order: Order, *, price: Optional[str] = None,
                      reduce_by: int = 0) -> "concurrent.futures.Future[Order]":
        """A new price (price=) or fewer shares (reduce_by=), one at a time."""
        change_price = _one_change(price, reduce_by)
        return self._session.submit(
            lambda: self._app.Stock_ModifyOrder(order.account, 0, order.trade_type,
                                                order.condition, order.oid, order.order_no,
                                                order.symbol, int(order.side), reduce_by,
                                                order.quantity, 0, 0, price or "",
                                                str(order.price_type), int(change_price), "",
                                                str(order.time_in_force)),
            lambda text: self._order_answer(text, _modified(order, price)))  # fmt: skip

    def modify(self, order: Order, *, price: Optional[str] = None, reduce_by: int = 0,
               timeout: Optional[float] = None) -> Order:
        """Changes the order's price or takes shares off it; the Order as changed."""
        return _wait(self._session, self.modify_future(order, price=price, reduce_by=reduce_by),
                     timeout)

    def cancel(self, order: Order, *, timeout: Optional[float] = None) -> Order:
        """Cancels the order; OrderRejected (code 7006 when already filled) otherwise."""
        return _wait(self._session, self.cancel_future(order), timeout)

    def query_orders_future(self, account: str) -> "concurrent.futures.Future[List[OrderRecord]]":
        return self._query(lambda: self._app.Stock_QueryOrder(account, 1), rec.OrderRecord,
                           rec.STOCK_ORDERS)

    def query_orders(self, account: str, *,
                     timeout: Optional[float] = None) -> List[OrderRecord]:
        return _wait(self._session, self.query_orders_future(account), timeout)

    async def query_orders_async(self, account: str, *,
                                 timeout: Optional[float] = None) -> List[OrderRecord]:
        return await _await(self._session, self.query_orders_future(account), timeout)

    def query_fills_future(self, account: str) -> "concurrent.futures.Future[List[Fill]]":
        return self._query(lambda: self._app.Stock_QueryMatch(account, 1), rec.Fill,
                           rec.STOCK_FILLS)

    def query_fills(self, account: str, *, timeout: Optional[float] = None) -> List[Fill]:
        return _wait(self._session, self.query_fills_future(account), timeout)

    async def query_fills_async(self, account: str, *,
                                timeout: Optional[float] = None) -> List[Fill]:
        return await _await(self._session, self.query_fills_future(account), timeout)

    def query_positions_future(self, account: str) -> "concurrent.futures.Future[List[Position]]":
        return self._query(lambda: self._app.Stock_QueryPosition(account, 0, 1), rec.Position,
                           rec.STOCK_POSITIONS)

    def query_positions(self, account: str, *,
                        timeout: Optional[float] = None) -> List[Position]:
        return _wait(self._session, self.query_positions_future(account), timeout)


def _one_change(price: Optional[str], reduce_by: int) -> bool:
    """True for a change of price; ValueError unless exactly one change is asked for."""
    if (price is None) == (reduce_by <= 0):
        raise ValueError("a modify changes either the price (price=) or the quantity "
                         "(reduce_by= above 0), one at a time")
    return price is not None


def _modified(order: Order, price: Optional[str]) -> Callable[[Dict[str, str]], Order]:
    """What a modify's answer makes of the order it changed."""
    return lambda record: dataclasses.replace(order, price=price if price is not None
                                              else order.price, status="modified")


def _cancelled(order: Order) -> Callable[[Dict[str, str]], Order]:
    """What a cancel's answer makes of the order it cancelled."""
    return lambda record: dataclasses.replace(order, status="cancelled")


class FutOptMarket(_Market):
    """Taiwan futures and options: orders in contracts; a second leg for spreads."""

    market = Market.FUTOPT

    def place_future(self, account: str, symbol: str, qty: int, price: str = "",
                     side: Side = Side.BUY, *, price_type: PriceType = PriceType.LIMIT,
                     time_in_force: TimeInForce = TimeInForce.ROD,
                     offset: rec.Offset = rec.Offset.AUTO, trade_type: int = 0,
                     symbol2: str = "", side2: int = 0) -> "concurrent.futures.Future[Order]":
        def made(r: Dict[str, str]) -> Order:
            return Order(Market.FUTOPT, account, r.get("F1", ""), r.get("F3", ""), symbol, side,
                         qty, price, int(price_type), int(time_in_force), 0, trade_type,
                         int(offset), symbol2, side2)

        return self._session.submit(
            lambda: self._app.FutOpt_NewOrder(account, 0, trade_type, symbol, int(side),
                                              int(price_type), price, qty, int(offset),
                                              int(time_in_force), symbol2, side2, 0),
            lambda text: self._order_answer(text, made))  # fmt: skip

    def place(self, account: str, symbol: str, qty: int, price: str = "", side: Side = Side.BUY,
              *, timeout: Optional[float] = None, **options: Any) -> Order:
        """Places an order; the accepted Order, or OrderRejected with the refusal's code."""
        future = self.place_future(account, symbol, qty, price, side, **options)
        return _wait(self._session, future, timeout)

    def cancel_future(self, order: Order) -> "concurrent.futures.Future[Order]":
        return self._session.submit(
            lambda: self._app.FutOpt_CancelOrder(order.account, 0, order.oid, order.order_no,
                                                 order.quantity, order.trade_type, order.quantity,
                                                 0, 0, order.symbol, order.symbol2,
                                                 int(order.side), order.side2,
                                                 order.time_in_force, order.offset),
            lambda text: self._order_answer(text, _cancelled(order)))

    def modify_future(self, order: Order, *, price: Optional[str] = None,
                      reduce_by: int = 0) -> "concurrent.futures.Future[Order]":
        """A new price (price=) or fewer contracts (reduce_by=), one at a time."""
        change_type = 2 if _one_change(price, reduce_by) else 0
        return self._session.submit(
            lambda: self._app.FutOpt_ModifyOrder(order.account, change_type, 0, order.oid,
                                                 order.order_no, reduce_by, order.trade_type,
                                                 order.quantity, 0, 0, order.price_type,
                                                 price or "", order.time_in_force,
                                                 order.symbol, order.symbol2, int(order.side),
                                                 order.side2, order.time_in_force, order.offset,
                                                 order.quantity, order.price),
            lambda text: self._order_answer(text, _modified(order, price)))  # fmt: skip

    def modify(self, order: Order, *, price: Optional[str] = None, reduce_by: int = 0,
               timeout: Optional[float] = None) -> Order:
        """Changes the order's price or takes contracts off it; the Order as changed."""
        return _wait(self._session, self.modify_future(order, price=price, reduce_by=reduce_by),
                     timeout)

    def cancel(self, order: Order, *, timeout: Optional[float] = None) -> Order:
        return _wait(self._session, self.cancel_future(order), timeout)

    def query_orders_future(self, account: str) -> "concurrent.futures.Future[List[OrderRecord]]":
        return self._query(lambda: self._app.FutOpt_QueryOrder(account, 0, 1), rec.OrderRecord,
                           rec.FUTOPT_ORDERS)

    def query_orders(self, account: str, *, timeout: Optional[float] = None) -> List[OrderRecord]:
        return _wait(self._session, self.query_orders_future(account), timeout)

    async def query_orders_async(self, account: str, *,
                                 timeout: Optional[float] = None) -> List[OrderRecord]:
        return await _await(self._session, self.query_orders_future(account), timeout)

    def query_fills_future(self, account: str) -> "concurrent.futures.Future[List[Fill]]":
        return self._query(lambda: self._app.FutOpt_QueryMatch(account, 1), rec.Fill,
                           rec.FUTOPT_FILLS)

    def query_fills(self, account: str, *, timeout: Optional[float] = None) -> List[Fill]:
        return _wait(self._session, self.query_fills_future(account), timeout)

    def query_open_interest_future(
            self, account: str) -> "concurrent.futures.Future[List[OpenInterest]]":
        return self._query(lambda: self._app.FutOpt_QueryOI(account, 0, 1), rec.OpenInterest,
                           rec.OPEN_INTEREST)

    def query_open_interest(self, account: str, *,
                            timeout: Optional[float] = None) -> List[OpenInterest]:
        return _wait(self._session, self.query_open_interest_future(account), timeout)


class HongKongMarket(_Market):
    """Hong Kong stocks: orders in shares of the stock's board lot."""

    market = Market.HK

    def place_future(self, account: str, symbol: str, qty: int, price: str = "",
                     side: Side = Side.BUY, *, price_type: PriceType = PriceType.LIMIT,
                     condition: OrderCondition = OrderCondition.CASH,
                     trade_type: int = 0) -> "concurrent.futures.Future[Order]":
        def made(r: Dict[str, str]) -> Order:
            return Order(Market.HK, account, r.get("F1", ""), r.get("F3", ""), symbol, side,
                         int(r.get("F2") or qty), price, int(price_type), 0, int(condition),
                         trade_type)

        return self._session.submit(
            lambda: self._app.HK_NewOrder(account, 0, trade_type, int(condition), int(side),
                                          symbol, qty, int(price_type), price),
            lambda text: self._order_answer(text, made))  # fmt: skip

    def place(self, account: str, symbol: str, qty: int, price: str = "", side: Side = Side.BUY,
              *, timeout: Optional[float] = None, **options: Any) -> Order:
        """Places an order; the accepted Order, or OrderRejected with the refusal's code."""
        future = self.place_future(account, symbol, qty, price, side, **options)
        return _wait(self._session, future, timeout)

    def cancel_future(self, order: Order) -> "concurrent.futures.Future[Order]":
        # A Hong Kong order is cancelled by changing its open quantity to 0.
        return self._session.submit(
            lambda: self._app.HK_ModifyOrder(order.account, 0, order.trade_type, order.condition,
                                             order.oid, order.symbol, int(order.side),
                                             order.quantity, 0, 0, order.price, order.order_no),
            lambda text: self._order_answer(text, _cancelled(order)))

    def modify_future(self, order: Order, *, reduce_by: int) -> "concurrent.futures.Future[Order]":
        """Fewer shares: the open quantity goes down by reduce_by (a price is not changed)."""
        _one_change(None, reduce_by)
        if reduce_by >= order.quantity:
            raise ValueError("reduce_by %d would leave no shares: cancel the order instead"
                             % reduce_by)
        return self._session.submit(
            lambda: self._app.HK_ModifyOrder(order.account, 0, order.trade_type, order.condition,
                                             order.oid, order.symbol, int(order.side),
                                             order.quantity, order.quantity - reduce_by, 0,
                                             order.price, order.order_no),
            lambda text: self._order_answer(text, _modified(order, None)))  # fmt: skip

    def modify(self, order: Order, *, reduce_by: int,
               timeout: Optional[float] = None) -> Order:
        """Takes shares off the order; the Order as changed."""
        return _wait(self._session, self.modify_future(order, reduce_by=reduce_by), timeout)

    def cancel(self, order: Order, *, timeout: Optional[float] = None) -> Order:
        return _wait(self._session, self.cancel_future(order), timeout)

    def query_orders_future(self, account: str) -> "concurrent.futures.Future[List[OrderRecord]]":
        return self._query(lambda: self._app.HK_QueryOrder(account, 1), rec.OrderRecord,
                           rec.HK_ORDERS)

    def query_orders(self, account: str, *, timeout: Optional[float] = None) -> List[OrderRecord]:
        return _wait(self._session, self.query_orders_future(account), timeout)

    def query_fills_future(self, account: str) -> "concurrent.futures.Future[List[Fill]]":
        return self._query(lambda: self._app.HK_QueryMatch(account, 1), rec.Fill, rec.HK_FILLS)

    def query_fills(self, account: str, *, timeout: Optional[float] = None) -> List[Fill]:
        return _wait(self._session, self.query_fills_future(account), timeout)

    def query_positions_future(self, account: str) -> "concurrent.futures.Future[List[Position]]":
        return self._query(lambda: self._app.HK_QueryPosition(account, 0, 1), rec.Position,
                           rec.HK_POSITIONS)

    def query_positions(self, account: str, *, timeout: Optional[float] = None) -> List[Position]:
        return _wait(self._session, self.query_positions_future(account), timeout)


class Client:
    """A session with the broker: ``with okapa.Client(channel) as c:`` starts the library on
    the channel ("" is the embedded simulator; "tcp://HOST:PORT" or "tls://HOST:PORT" a
    server) and shuts it down at the end. Every Client of the process shares one session: the
    library starts with the first and stops when the last one closes; a Client asking for
    another channel while a session runs raises ValueError.

    ``c.stock``, ``c.futopt`` and ``c.hk`` place, cancel and query orders of their market.
    Pushed reports, fills and connection changes arrive as typed events (okapa.OrderReport,
    okapa.FillReport, okapa.ConnectionEvent, else okapa.RawEvent): through callbacks given to
    ``on_event`` (called on the library's delivery thread; keep them short) and through
    ``events()``, which yields those this Client received, in order.
    """

    def __init__(self, channel: str = "", *, log_path: Optional[str] = None) -> None:
        self._session = _Session.join(channel, log_path)
        self._events: "queue.Queue[object]" = queue.Queue()
        self._callbacks: List[Callable[[object], None]] = [self._events.put]
        self._session.listen(self._events.put)
        self.stock = StockMarket(self._session)
        self.futopt = FutOptMarket(self._session)
        self.hk = HongKongMarket(self._session)
        self._closed = False

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Stops this Client's events; the session ends when the last Client closes."""
        if self._closed:
            return
        self._closed = True
        for callback in self._callbacks:
            self._session.unlisten(callback)
        self._session.leave()

    def login(self, user: str, password: str) -> None:
        """Logs the user in and connects the message servers of its accounts, so that pushed
        reports arrive. LoginError with the broker's code and text when refused."""
        logged_in, code, message = self._session.app.Login(user, password)
        if logged_in != 1:
            raise LoginError(code, message)
        self._session.app.Connect()

    @property
    def accounts(self) -> List[Account]:
        """The accounts of every logged-in user, each with its market."""
        text = self._session.app.GetAccountList()
        _, groups = decode(text, raw=True)
        return [Account(g.get("ID", ""), g.get("Name", ""), g.get("UID", ""),
                        Market(int(g.get("Type", "1"))), g.get("Credit", ""), g.get("SFID", ""))
                for g in groups]  # fmt: skip

    def waiting_calls(self) -> int:
        """How many calls of the session wait for their answers."""
        return self._session.waiting()

    def on_event(self, callback: Callable[[object], None]) -> None:
        """Calls callback(event) for every event from now on, on the delivery thread."""
        self._callbacks.append(callback)
        self._session.listen(callback)

    def events(self, timeout: Optional[float] = None) -> Iterator[object]:
        """The events this Client received, in order, as they come; ends once none came for
        timeout seconds (None: waits for ever)."""
        while True:
            try:
                yield self._events.get(timeout=timeout)
            except queue.Empty:
                return
