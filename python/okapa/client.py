"""okapa.Client: the SDK over TradeApp, with named fields, exceptions and futures.

    import okapa
    from okapa import Side

    with okapa.Client() as c:                       # "" is the embedded simulator
        c.login("A123456789", "okapa1234")
        stock = next(a for a in c.accounts if a.market is okapa.Market.STOCK)
        order = c.stock.place(stock.id, "2330", qty=1000, price="229", side=Side.BUY)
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

The start-up of a session and ``login`` wait for the library's own blocking calls on a thread
of their own, so that Ctrl-C (and their ``timeout``) ends the wait at once too; the call then
finishes in the background, where a start-up no one waits for any more is undone.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import dataclasses
import queue
import threading
from typing import Any, Callable, Dict, Generic, Iterator, List, Optional, Tuple, Type, TypeVar

from okapa import records as rec
from okapa._okapa import Error, NotStarted, TradeApp, decode
from okapa.records import (
    Account,
    Event,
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
R = TypeVar("R")

Future = concurrent.futures.Future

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
    ``code`` (a text, "9500") and ``message`` as the answer gave them."""

    def __init__(self, code: str, message: str) -> None:
        super().__init__(_number(code), "refused: %s (%s)" % (message, code))
        self.code = code
        self.message = message


class CallTimeout(Error, TimeoutError):
    """No answer within the call's time-out; the call's outcome is unknown."""


class CallInterrupted(KeyboardInterrupt):
    """Ctrl-C while a call waited for its answer; the call's outcome is unknown."""


_UNKNOWN = (
    "; the call's outcome is unknown (a late answer is dropped): an order's fate comes from "
    "its pushed reports or a query"
)
_LOGIN_UNKNOWN = (
    "; the login's outcome is unknown: it goes on in the background and, if the broker "
    "accepts it, connects the message servers as login does (accounts then lists them)"
)
_START_UNKNOWN = (
    "; the start-up goes on in the background and is undone when it ends: the next Client "
    "starts the library afresh"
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


def _in_background(call: Callable[[], T], name: str,
                   ended: Optional[Callable[[], None]] = None) -> Future[T]:
    """Runs call, a library method that may block for long, on a thread of its own; a future
    of its result. ended() runs on that thread once the call is over, before the future is
    resolved."""
    future: Future[T] = Future()

    def run() -> None:
        future.set_running_or_notify_cancel()
        try:
            result = call()
        except BaseException as error:  # the waiting caller's to see
            if ended is not None:
                ended()
            future.set_exception(error)
        else:
            if ended is not None:
                ended()
            future.set_result(result)

    # A daemon: a call its caller stopped waiting for must not hold up the interpreter's exit
    # until the call's own time-out.
    threading.Thread(target=run, name=name, daemon=True).start()
    return future


def _wait_for(future: Future[T], timeout: Optional[float], what: str, unknown: str,
              abandon: Callable[[], None]) -> T:
    """The future's result, waited for at most timeout seconds (None: until it comes).
    CallTimeout past the time-out and CallInterrupted at Ctrl-C, after abandon()."""
    try:
        return future.result(timeout=timeout)
    except concurrent.futures.TimeoutError:
        if future.done():  # answered at the bound, or the call's own TimeoutError
            return future.result()
        abandon()
        raise CallTimeout("no answer to %s within %g s%s" % (what, timeout or 0,
                                                             unknown)) from None
    except KeyboardInterrupt:
        abandon()
        raise CallInterrupted("interrupted while waiting for %s%s" % (what, unknown)) from None


@dataclasses.dataclass
class _Pending(Generic[T]):
    """A call sent and not yet answered: its future and what makes a result of its answer."""

    future: Future[T]
    convert: Callable[[str], T]


class _Session:
    """The library started once for every Client of the process: one TradeApp, one callable
    that routes answers to their futures by cookie and every other event to the clients."""

    _lock = threading.Lock()  # guards _current, and start-up and shut-down against each other
    _current: Optional[_Session] = None
    # Held by a start-up's thread from Init until the start-up is kept or undone, so that the
    # next start-up waits for one that its caller stopped waiting for.
    _starting = threading.Lock()

    def __init__(self, channel: str, log_path: Optional[str]) -> None:
        self.app = TradeApp()
        self.channel = channel
        self.users = 0
        self._sending = threading.Lock()  # held from a call to its future's registration
        self._pending: Dict[str, _Pending[Any]] = {}  # each its own call's type
        self._in_background = 0  # logins in the library, under _sending
        self._listeners: List[Callable[[Event], object]] = []
        self._listeners_lock = threading.Lock()
        # Held by a login's thread while it is in the library; leave waits for it.
        self._logins = threading.Lock()
        self._ended = False  # set by leave, before Fini
        self._start_lock = threading.Lock()  # guards the two below
        self._abandoned = False  # the start-up's caller stopped waiting
        self._start_answer: Optional[Tuple[int, int, str]] = None  # Init's, once it returned
        if log_path is not None:
            self.app.SetLogPath(log_path)
        self._cookie = self.app.Advise(self._on_event)

    @classmethod
    def join(cls, channel: str, log_path: Optional[str], timeout: Optional[float]) -> _Session:
        with cls._lock:
            if cls._current is None:
                cls._current = _Session._start(channel, log_path, timeout)
            elif cls._current.channel != channel:
                raise ValueError("a session on %r runs in this process; a Client on %r would "
                                 "share it" % (cls._current.channel, channel))
            cls._current.users += 1
            return cls._current

    @staticmethod
    def _start(channel: str, log_path: Optional[str], timeout: Optional[float]) -> _Session:
        """A started session; REQUIRES: _lock held. Init connects to a network channel's
        server, which may take the channel's connect_ms, so it runs in the background."""
        session = _Session(channel, log_path)
        future = _in_background(session._init, "okapa start-up")
        try:
            answer = _wait_for(future, timeout, "the start-up on %r" % channel, _START_UNKNOWN,
                               session._abandon_start)
        except (CallTimeout, CallInterrupted):
            raise  # abandoned: undone by the start-up's thread or by _abandon_start
        except BaseException:
            session._undo_start((0, 0, ""))  # Init itself raised: nothing was started
            raise
        started, code, message = answer
        if started != 1:
            session._undo_start(answer)
            raise Error(code, "the library did not start on %r: %s" % (channel, message))
        for command_type in (1, 2, 3):
            session.app.SetEchoType(command_type, 1)
        return session

    def _init(self) -> Tuple[int, int, str]:
        """Init, on the start-up's thread: undone there when the caller has stopped waiting."""
        with _Session._starting:
            answer = self.app.Init(self.channel)
            with self._start_lock:
                self._start_answer = answer
                abandoned = self._abandoned
            if abandoned:
                self._undo_start(answer)
            return answer

    def _abandon_start(self) -> None:
        """The caller stops waiting for the start-up: undone by its thread once Init returns,
        or here when it already has."""
        with self._start_lock:
            self._abandoned = True
            answer = self._start_answer
        if answer is not None:
            with _Session._starting:
                self._undo_start(answer)

    def _undo_start(self, answer: Tuple[int, int, str]) -> None:
        """Shuts down what the start-up left (the library if Init started it) and lets the
        TradeApp go."""
        if answer[0] == 1:
            self.app.Fini()
        self.app.Unadvise(self._cookie)
        self.app.close()

    def leave(self) -> None:
        with _Session._lock:
            self.users -= 1
            if self.users > 0:
                return
            _Session._current = None
            self._ended = True
            self.app.Fini()  # a login in progress fails at once,
            with self._logins:  # and its thread leaves the library before the TradeApp goes
                pass
            self.app.close()
        with self._sending:
            waiting, self._pending = list(self._pending.values()), {}
        for pending in waiting:
            pending.future.cancel()

    def login(self, user: str, password: str) -> Future[Tuple[int, int, str]]:
        """Login, and Connect once logged in, on a thread of their own: the future of Login's
        (pnRet, pnErrCode, psErrMsg). The thread goes on to the end when no one waits for it,
        so the session is either logged in and connected or not logged in."""

        def log_in() -> Tuple[int, int, str]:
            with self._logins:  # one at a time, and none once the session has ended
                if self._ended:
                    raise NotStarted("Login: the session has ended")
                answer = self.app.Login(user, password)
                if answer[0] == 1 and not self._ended:
                    self.app.Connect()
                return answer

        def ended() -> None:
            with self._sending:
                self._in_background -= 1

        with self._sending:
            self._in_background += 1
        return _in_background(log_in, "okapa login", ended)

    def listen(self, listener: Callable[[Event], object]) -> None:
        with self._listeners_lock:
            self._listeners.append(listener)

    def unlisten(self, listener: Callable[[Event], object]) -> None:
        with self._listeners_lock:
            if listener in self._listeners:
                self._listeners.remove(listener)

    def submit(self, call: Callable[[], str], convert: Callable[[str], T]) -> Future[T]:
        """Sends call (a TradeApp method in asynchronous mode) and answers a future for what
        convert makes of its answer."""
        future: Future[T] = Future()
        with self._sending:
            text = call()
            header, _ = decode(text)
            cookie = header.get("cookie")
            if header.get("rc") == "1" and cookie:
                self._pending[cookie] = _Pending(future, convert)
                return future
        # Refused before anything was sent, or answered at once.
        _resolve(future, convert, text)
        return future

    def waiting(self) -> int:
        """How many calls wait for their answers: those sent, and logins in the library."""
        with self._sending:
            return len(self._pending) + self._in_background

    def forget(self, future: Future[T]) -> None:
        """Drops the call of future, whose late answer then goes nowhere."""
        with self._sending:
            for cookie, pending in list(self._pending.items()):
                if pending.future is future:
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


def _resolve(future: Future[T], convert: Callable[[str], T], text: str) -> None:
    if not future.set_running_or_notify_cancel():
        return
    try:
        future.set_result(convert(text))
    except BaseException as error:  # the caller's to see, not the delivery thread's
        future.set_exception(error)


def _typed_event(event_id: int, text: str) -> Event:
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


def _wait(session: _Session, future: Future[T], timeout: Optional[float]) -> T:
    limit = DEFAULT_TIMEOUT if timeout is None else timeout
    return _wait_for(future, limit, "the call", _UNKNOWN, lambda: session.forget(future))


async def _await(session: _Session, future: Future[T], timeout: Optional[float]) -> T:
    limit = DEFAULT_TIMEOUT if timeout is None else timeout
    try:
        return await asyncio.wait_for(asyncio.wrap_future(future), limit)
    except asyncio.TimeoutError:
        session.forget(future)
        raise CallTimeout("no answer to the call within %g s%s" % (limit, _UNKNOWN)) from None


class MarketTrading:
    """Orders and queries of one market; ``Client.stock``, ``Client.futopt`` and ``Client.hk``
    are its three kinds, and code written against this class runs on any of them.

    Units, in every method: ``account`` is an account ID as ``Client.accounts`` lists it
    ("9801-1234567"); ``qty`` and ``reduce_by`` count shares (Taiwan and Hong Kong stocks) or
    contracts (futures and options); ``price`` is a decimal text in the market's quotation
    ("600", "16950.5"), in answers a ``decimal.Decimal``; ``timeout`` is in seconds.

    A plain method waits for the broker's answer: None (the default) waits for the library's
    120 s. Past its timeout it raises CallTimeout, and at Ctrl-C CallInterrupted; either way the
    call's outcome is unknown (its late answer is dropped). ``..._future`` returns a
    ``concurrent.futures.Future`` at once, and ``..._async`` is a coroutine for asyncio.
    """

    market: Market

    def __init__(self, session: _Session) -> None:
        """Made by Client, as its stock, futopt and hk."""
        self._session = session
        self._app = session.app

    def place_future(self, account: str, symbol: str, qty: int, price: str = "",
                     side: Side = Side.BUY) -> Future[Order]:
        """Sends a new order: a future of the accepted Order (or of OrderRejected). Each
        market adds its own keyword options; see place."""
        raise NotImplementedError

    def place(self, account: str, symbol: str, qty: int, price: str = "", side: Side = Side.BUY,
              *, timeout: Optional[float] = None, **options: Any) -> Order:
        """Places an order and waits for the broker to accept it.

        account: the account ID; symbol: as the broker lists it ("2330", "TXF", "00700");
        qty: shares or contracts; price: the limit as a decimal text, "" for
        price_type=PriceType.MARKET; side: Side.BUY or Side.SELL; timeout: seconds. options:
        the keywords of this market's place_future (price_type, time_in_force, trade_type,
        and condition for stocks, offset, symbol2 and side2 for futures and options).

        Returns the accepted Order (oid, order_no and what modify and cancel need).
        Raises OrderRejected with the refusal's code and text (9500: not your account),
        CallTimeout or CallInterrupted (the order's fate is then unknown), TypeError for an
        option this market does not take, OverflowError for a number beyond 32 bits.
        """
        future = self.place_future(account, symbol, qty, price, side, **options)
        return _wait(self._session, future, timeout)

    def cancel_future(self, order: Order) -> Future[Order]:
        """Sends the cancel of order: a future of the Order with status "cancelled"."""
        raise NotImplementedError

    def cancel(self, order: Order, *, timeout: Optional[float] = None) -> Order:
        """Cancels an order placed through this market and waits for the answer.

        order: the Order that place returned; timeout: seconds.
        Returns the Order with status "cancelled".
        Raises OrderRejected (7006 when the order was already filled or cancelled),
        CallTimeout or CallInterrupted.
        """
        return _wait(self._session, self.cancel_future(order), timeout)

    def modify_future(self, order: Order, *, price: Optional[str] = None,
                      reduce_by: int = 0) -> Future[Order]:
        """Sends a change of order: a future of the Order as changed; see modify."""
        raise NotImplementedError

    def modify(self, order: Order, *, price: Optional[str] = None, reduce_by: int = 0,
               timeout: Optional[float] = None) -> Order:
        """Changes an order's price, or takes shares or contracts off its open quantity; one
        change per call.

        order: the Order that place returned; price: the new limit as a decimal text (not in
        Hong Kong, where a price does not change); reduce_by: shares or contracts to take off
        (above 0; under the simulator's exchange rules whole board lots off a board-lot stock
        order, and what stays of a Hong Kong order whole board lots); timeout: seconds.
        Returns the Order with status "modified" (and the new price).
        Raises ValueError unless exactly one change is asked for, OrderRejected, CallTimeout
        or CallInterrupted.
        """
        return _wait(self._session, self.modify_future(order, price=price, reduce_by=reduce_by),
                     timeout)

    def query_orders_future(self, account: str) -> Future[List[OrderRecord]]:
        """Sends the query of the account's orders: a future of them; see query_orders."""
        raise NotImplementedError

    def query_orders(self, account: str, *, timeout: Optional[float] = None) -> List[OrderRecord]:
        """Every order of the account today, asked of the broker now.

        account: the account ID; timeout: seconds.
        Returns a list of OrderRecord (state, open, matched and cancelled quantities, ...).
        Raises OrderRejected (9500 for an account that is not yours), CallTimeout or
        CallInterrupted.
        """
        return _wait(self._session, self.query_orders_future(account), timeout)

    async def query_orders_async(self, account: str, *,
                                 timeout: Optional[float] = None) -> List[OrderRecord]:
        """query_orders as a coroutine: ``orders = await market.query_orders_async(aid)``."""
        return await _await(self._session, self.query_orders_future(account), timeout)

    def query_fills_future(self, account: str) -> Future[List[Fill]]:
        """Sends the query of the account's fills: a future of them; see query_fills."""
        raise NotImplementedError

    def query_fills(self, account: str, *, timeout: Optional[float] = None) -> List[Fill]:
        """Every fill of the account today, asked of the broker now.

        account: the account ID; timeout: seconds.
        Returns a list of Fill (order_no, quantity, price as a Decimal, match_no, time).
        Raises OrderRejected, CallTimeout or CallInterrupted.
        """
        return _wait(self._session, self.query_fills_future(account), timeout)

    async def query_fills_async(self, account: str, *,
                                timeout: Optional[float] = None) -> List[Fill]:
        """query_fills as a coroutine."""
        return await _await(self._session, self.query_fills_future(account), timeout)

    def _order_answer(self, text: str, make: Callable[[Dict[str, str]], Order]) -> Order:
        records = _records(text)
        if not records or records[0].get("F0") != "1":
            record = records[0] if records else {}
            raise OrderRejected(record.get("F6", ""),
                                record.get("F7", "the order was not accepted"))
        return make(records[0])

    def _query(self, call: Callable[[], str], cls: Type[R],
               table: rec.Table) -> Future[List[R]]:
        return self._session.submit(
            call, lambda text: [rec.read(cls, table, r) for r in _records(text)])


class StockMarket(MarketTrading):
    """Taiwan stocks (``Client.stock``): quantities in shares (a board lot is 1,000), prices
    as decimal texts in TWD, e.g. "600". The methods are those of MarketTrading, with the
    positions query of this market."""

    market = Market.STOCK

    def place_future(self, account: str, symbol: str, qty: int, price: str = "",
                     side: Side = Side.BUY, *, price_type: PriceType = PriceType.LIMIT,
                     time_in_force: TimeInForce = TimeInForce.ROD,
                     condition: OrderCondition = OrderCondition.CASH,
                     trade_type: int = 0) -> Future[Order]:
        """Sends a new stock order: a future of the accepted Order, or of OrderRejected.

        account, symbol ("2330"), qty in shares, price as a decimal text ("" at market),
        side; price_type: PriceType.LIMIT or MARKET; time_in_force: TimeInForce.ROD, IOC or
        FOK; condition: OrderCondition.CASH, MARGIN or SHORT; trade_type: the stock trade
        type code (nTT, 0 for a regular board-lot order; see docs/parameters.md).
        """

        def made(r: Dict[str, str]) -> Order:
            return Order(Market.STOCK, account, r.get("F2", ""), r.get("F3", ""), symbol, side,
                         int(r.get("F1") or qty), price, int(price_type), int(time_in_force),
                         int(condition), trade_type)

        return self._session.submit(
            lambda: self._app.Stock_NewOrder(account, 0, trade_type, int(condition), int(side),
                                             symbol, qty, int(price_type), price, "", 0, 0,
                                             str(int(time_in_force))),
            lambda text: self._order_answer(text, made))  # fmt: skip

    def cancel_future(self, order: Order) -> Future[Order]:
        return self._session.submit(
            lambda: self._app.Stock_CancelOrder(order.account, 0, order.trade_type,
                                                order.condition, order.oid, order.order_no,
                                                order.symbol, int(order.side), order.quantity,
                                                order.quantity, 0, 0, order.price,
                                                order.price_type, str(order.time_in_force)),
            lambda text: self._order_answer(text, _cancelled(order)))

    def modify_future(self, order: Order, *, price: Optional[str] = None,
                      reduce_by: int = 0) -> Future[Order]:
        """A new price (price=, a decimal text) or fewer shares (reduce_by=), one at a time;
        ValueError otherwise."""
        change_price = _one_change(price, reduce_by)
        return self._session.submit(
            lambda: self._app.Stock_ModifyOrder(order.account, 0, order.trade_type,
                                                order.condition, order.oid, order.order_no,
                                                order.symbol, int(order.side), reduce_by,
                                                order.quantity, 0, 0, price or "",
                                                str(order.price_type), int(change_price), "",
                                                str(order.time_in_force)),
            lambda text: self._order_answer(text, _modified(order, price)))  # fmt: skip

    def query_orders_future(self, account: str) -> Future[List[OrderRecord]]:
        return self._query(lambda: self._app.Stock_QueryOrder(account, 1), rec.OrderRecord,
                           rec.STOCK_ORDERS)

    def query_fills_future(self, account: str) -> Future[List[Fill]]:
        return self._query(lambda: self._app.Stock_QueryMatch(account, 1), rec.Fill,
                           rec.STOCK_FILLS)

    def query_positions_future(self, account: str) -> Future[List[Position]]:
        """Sends the positions query: a future of them; see query_positions."""
        return self._query(lambda: self._app.Stock_QueryPosition(account, 0, 1), rec.Position,
                           rec.STOCK_POSITIONS)

    def query_positions(self, account: str, *,
                        timeout: Optional[float] = None) -> List[Position]:
        """The account's stock positions, asked of the broker now.

        account: the account ID; timeout: seconds.
        Returns a list of Position (symbol, net, bought and sold shares, average price).
        Raises OrderRejected, CallTimeout or CallInterrupted.
        """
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


class FutOptMarket(MarketTrading):
    """Taiwan futures and options (``Client.futopt``): quantities in contracts, prices as
    decimal texts as the contract is quoted ("16950.5"); a second leg for spreads. The methods
    are those of MarketTrading, with the open interest query of this market."""

    market = Market.FUTOPT

    def place_future(self, account: str, symbol: str, qty: int, price: str = "",
                     side: Side = Side.BUY, *, price_type: PriceType = PriceType.LIMIT,
                     time_in_force: TimeInForce = TimeInForce.ROD,
                     offset: rec.Offset = rec.Offset.AUTO, trade_type: int = 0,
                     symbol2: str = "", side2: int = 0) -> Future[Order]:
        """Sends a new futures or options order: a future of the accepted Order, or of
        OrderRejected.

        account, symbol ("TXF"), qty in contracts, price as a decimal text ("" at market),
        side; price_type: PriceType.LIMIT or MARKET; time_in_force: TimeInForce.ROD, IOC or
        FOK; offset: Offset.OPEN, CLOSE or AUTO; trade_type: 0 futures, 1 options, 2 and 3
        two-leg options and futures (nTT, see docs/parameters.md); symbol2 and side2 (1 buy,
        2 sell): the second leg of a two-leg order.
        """

        def made(r: Dict[str, str]) -> Order:
            return Order(Market.FUTOPT, account, r.get("F1", ""), r.get("F3", ""), symbol, side,
                         qty, price, int(price_type), int(time_in_force), 0, trade_type,
                         int(offset), symbol2, side2)

        return self._session.submit(
            lambda: self._app.FutOpt_NewOrder(account, 0, trade_type, symbol, int(side),
                                              int(price_type), price, qty, int(offset),
                                              int(time_in_force), symbol2, side2, 0),
            lambda text: self._order_answer(text, made))  # fmt: skip

    def cancel_future(self, order: Order) -> Future[Order]:
        return self._session.submit(
            lambda: self._app.FutOpt_CancelOrder(order.account, 0, order.oid, order.order_no,
                                                 order.quantity, order.trade_type, order.quantity,
                                                 0, 0, order.symbol, order.symbol2,
                                                 int(order.side), order.side2,
                                                 order.time_in_force, order.offset),
            lambda text: self._order_answer(text, _cancelled(order)))

    def modify_future(self, order: Order, *, price: Optional[str] = None,
                      reduce_by: int = 0) -> Future[Order]:
        """A new price (price=, a decimal text) or fewer contracts (reduce_by=), one at a
        time; ValueError otherwise."""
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

    def query_orders_future(self, account: str) -> Future[List[OrderRecord]]:
        return self._query(lambda: self._app.FutOpt_QueryOrder(account, 0, 1), rec.OrderRecord,
                           rec.FUTOPT_ORDERS)

    def query_fills_future(self, account: str) -> Future[List[Fill]]:
        return self._query(lambda: self._app.FutOpt_QueryMatch(account, 1), rec.Fill,
                           rec.FUTOPT_FILLS)

    def query_open_interest_future(self, account: str) -> Future[List[OpenInterest]]:
        """Sends the open interest query: a future of it; see query_open_interest."""
        return self._query(lambda: self._app.FutOpt_QueryOI(account, 0, 1), rec.OpenInterest,
                           rec.OPEN_INTEREST)

    def query_open_interest(self, account: str, *,
                            timeout: Optional[float] = None) -> List[OpenInterest]:
        """The account's net positions in futures and options, asked of the broker now.

        account: the account ID; timeout: seconds.
        Returns a list of OpenInterest (symbol, side, contracts, average price).
        Raises OrderRejected, CallTimeout or CallInterrupted.
        """
        return _wait(self._session, self.query_open_interest_future(account), timeout)


class HongKongMarket(MarketTrading):
    """Hong Kong stocks (``Client.hk``): quantities in shares, a multiple of the stock's board
    lot, prices as decimal texts in HKD. A price does not change once placed: modify takes
    shares off only, and cancel sets the open quantity to 0. The methods are those of
    MarketTrading, with the positions query of this market."""

    market = Market.HK

    def place_future(self, account: str, symbol: str, qty: int, price: str = "",
                     side: Side = Side.BUY, *, price_type: PriceType = PriceType.LIMIT,
                     condition: OrderCondition = OrderCondition.CASH,
                     trade_type: int = 0) -> Future[Order]:
        """Sends a new Hong Kong order: a future of the accepted Order, or of OrderRejected.

        account, symbol ("00700"), qty in shares, price as a decimal text ("" at market),
        side; price_type: PriceType.LIMIT or MARKET; condition: OrderCondition.CASH, MARGIN
        or SHORT; trade_type: the trade type code (nTT, 0 for a regular order).
        """

        def made(r: Dict[str, str]) -> Order:
            return Order(Market.HK, account, r.get("F1", ""), r.get("F3", ""), symbol, side,
                         int(r.get("F2") or qty), price, int(price_type), 0, int(condition),
                         trade_type)

        return self._session.submit(
            lambda: self._app.HK_NewOrder(account, 0, trade_type, int(condition), int(side),
                                          symbol, qty, int(price_type), price),
            lambda text: self._order_answer(text, made))  # fmt: skip

    def cancel_future(self, order: Order) -> Future[Order]:
        # A Hong Kong order is cancelled by changing its open quantity to 0.
        return self._session.submit(
            lambda: self._app.HK_ModifyOrder(order.account, 0, order.trade_type, order.condition,
                                             order.oid, order.symbol, int(order.side),
                                             order.quantity, 0, 0, order.price, order.order_no),
            lambda text: self._order_answer(text, _cancelled(order)))

    def modify_future(self, order: Order, *, price: Optional[str] = None,
                      reduce_by: int = 0) -> Future[Order]:
        """Fewer shares: the open quantity goes down by reduce_by, above 0 and below the
        order's quantity (cancel takes it all). ValueError for a price, which does not change
        in Hong Kong, and for a reduce_by out of that range."""
        if price is not None:
            raise ValueError("a Hong Kong order's price does not change: take shares off "
                             "(reduce_by=) or cancel it")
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

    def query_orders_future(self, account: str) -> Future[List[OrderRecord]]:
        return self._query(lambda: self._app.HK_QueryOrder(account, 1), rec.OrderRecord,
                           rec.HK_ORDERS)

    def query_fills_future(self, account: str) -> Future[List[Fill]]:
        return self._query(lambda: self._app.HK_QueryMatch(account, 1), rec.Fill, rec.HK_FILLS)

    def query_positions_future(self, account: str) -> Future[List[Position]]:
        """Sends the positions query: a future of them; see query_positions."""
        return self._query(lambda: self._app.HK_QueryPosition(account, 0, 1), rec.Position,
                           rec.HK_POSITIONS)

    def query_positions(self, account: str, *, timeout: Optional[float] = None) -> List[Position]:
        """The account's Hong Kong positions, asked of the broker now.

        account: the account ID; timeout: seconds.
        Returns a list of Position (symbol, net, bought and sold shares, average price).
        Raises OrderRejected, CallTimeout or CallInterrupted.
        """
        return _wait(self._session, self.query_positions_future(account), timeout)


class Client:
    """A session with the broker, as a context manager:

        with okapa.Client(channel) as c:
            c.login(user, password)
            ...

    The constructor starts the library on channel: "" is the embedded simulator, "sim:PATH"
    the simulator with a fixture file, "tcp://HOST:PORT" or "tls://HOST:PORT" a server
    (settings such as "?connect_ms=5000" after it). log_path is the folder of the library's
    log files (None: the library's default). The start-up waits at most timeout seconds
    (None: as long as the library takes, which a network channel bounds by its connect_ms,
    5 s unless set); Ctrl-C ends that wait at once.

    Every Client of the process shares one session: the library starts with the first and
    stops when the last one closes. Raises ValueError for a channel other than the running
    session's, okapa.Error when the library does not start, CallTimeout past timeout and
    CallInterrupted at Ctrl-C (the start-up is then undone in the background).

    ``c.stock``, ``c.futopt`` and ``c.hk`` place, cancel and query orders of their market
    (see MarketTrading). Pushed reports, fills and connection changes arrive as typed events
    (okapa.OrderReport, okapa.FillReport, okapa.ConnectionEvent, else okapa.RawEvent): through
    callbacks given to ``on_event`` (called on the library's delivery thread; keep them short)
    and through ``events()``, which yields those this Client received, in order.
    """

    def __init__(self, channel: str = "", *, log_path: Optional[str] = None,
                 timeout: Optional[float] = None) -> None:
        """Starts the library on channel, or joins the session running on it (see the
        class)."""
        self._session = _Session.join(channel, log_path, timeout)
        self._events: "queue.Queue[Event]" = queue.Queue()
        self._callbacks: List[Callable[[Event], object]] = [self._events.put]
        self._session.listen(self._events.put)
        self._stock = StockMarket(self._session)
        self._futopt = FutOptMarket(self._session)
        self._hk = HongKongMarket(self._session)
        self._closed = False

    @property
    def stock(self) -> StockMarket:
        """Orders and queries of Taiwan stocks."""
        return self._stock

    @property
    def futopt(self) -> FutOptMarket:
        """Orders and queries of Taiwan futures and options."""
        return self._futopt

    @property
    def hk(self) -> HongKongMarket:
        """Orders and queries of Hong Kong stocks."""
        return self._hk

    def __enter__(self) -> Client:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Stops this Client's events; the session ends when the last Client closes: the
        library shuts down, a login in progress fails, and the calls still waiting raise
        concurrent.futures.CancelledError. A second close does nothing."""
        if self._closed:
            return
        self._closed = True
        for callback in self._callbacks:
            self._session.unlisten(callback)
        self._session.leave()

    def login(self, user: str, password: str, *, timeout: Optional[float] = None) -> None:
        """Logs the user in and connects the message servers of its accounts, so that pushed
        reports arrive.

        user: the user ID ("A123456789"); password: its password; timeout: seconds to wait
        (None: until the library answers, which its own time-out bounds, 120 s per call
        unless the channel sets timeout_ms).
        Returns None once logged in and connected; the accounts are then in ``accounts``.
        Raises LoginError with the broker's code and text when it refuses; CallTimeout past
        timeout and CallInterrupted at Ctrl-C, both at once: the login then goes on in the
        background and either logs in and connects or fails, with no one told.
        """
        future = self._session.login(user, password)
        logged_in, code, message = _wait_for(future, timeout, "the login", _LOGIN_UNKNOWN,
                                             lambda: None)
        if logged_in != 1:
            raise LoginError(code, message)

    @property
    def accounts(self) -> List[Account]:
        """The accounts of every logged-in user, as a list of Account (id, name, user, market,
        credit, branch); empty before a login."""
        text = self._session.app.GetAccountList()
        _, groups = decode(text, raw=True)
        return [Account(g.get("ID", ""), g.get("Name", ""), g.get("UID", ""),
                        Market(int(g.get("Type", "1"))), g.get("Credit", ""), g.get("SFID", ""))
                for g in groups]  # fmt: skip

    def waiting_calls(self) -> int:
        """How many calls of the session wait for their answers: orders and queries sent, and
        logins in progress (those given up on included, until they end)."""
        return self._session.waiting()

    def on_event(self, callback: Callable[[Event], object]) -> None:
        """Calls callback(event) for every event from now on, on the library's delivery
        thread, where no other event is delivered until it returns. An exception it raises is
        reported through sys.unraisablehook and keeps the event from no other callback."""
        self._callbacks.append(callback)
        self._session.listen(callback)

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """The events this Client received, in order, as they come: OrderReport, FillReport,
        ConnectionEvent or RawEvent. Ends once none came for timeout seconds (None: waits for
        ever)."""
        while True:
            try:
                yield self._events.get(timeout=timeout)
            except queue.Empty:
                return
