#!/usr/bin/env python3
"""Writes the seed corpus of server_request_fuzz (fuzz/corpus/server_request/): what a client
sends after its hello, as docs/protocol.md lays frames out: logins, logouts, requests naming
accounts of the built-in fixture's users (their own and the other user's), stock quotas and
joins, before and after a login."""
import pathlib
import struct

CALL, JOIN, LEAVE, HEARTBEAT = 3, 5, 7, 9
SERVICE_INIT, REQUEST, STOCK_QUOTA, SERVER_TIME, RESUME = range(1, 6)


def frame(kind, cookie, payload):
    return struct.pack(">IBI", len(payload), kind, cookie) + payload


def text16(text):
    return struct.pack(">H", len(text)) + text


def texts(*values):
    return struct.pack(">H", len(values)) + b"".join(struct.pack(">I", len(v)) + v for v in values)


def call(cookie, op, *args):
    return frame(CALL, cookie, bytes([op]) + text16(b"OKAPA") + texts(*args))


def join(cookie, msg_id, group):
    return frame(JOIN, cookie, text16(msg_id) + text16(group) + bytes([1]) + struct.pack(">Q", 0))


def request(cmd, sub, body=b""):
    return b"<Request Cmd='%d' SubCmd='%d'>%s</Request>" % (cmd, sub, body)


def login(uid):
    return request(1, 3, b"<Parameters><P1>%s</P1><P2>okapa1234</P2></Parameters>" % uid)


def logout(uid):
    return request(1, 4, b"<Parameters><P1>%s</P1></Parameters>" % uid)


def accounts(*aids):
    return b"<AccountsArray>" + b"".join(
        b"<Account><TradeID>%s</TradeID></Account>" % aid for aid in aids) + b"</AccountsArray>"


def order_block(aid):
    return (b"<OrderBlockArray><OrderBlock><ParametersArray><Parameters><P0>%s</P0></Parameters>"
            b"</ParametersArray></OrderBlock></OrderBlockArray>" % aid)


A, B = b"A123456789", b"B223456789"
seeds = {
    "login_then_own_and_other_accounts":
        call(1, REQUEST, login(A)) +
        call(2, REQUEST, request(3, 1, accounts(b"9801-1234567"))) +
        call(3, REQUEST, request(3, 1, accounts(b"9801-2222222"))) +
        call(4, REQUEST, request(3, 1, order_block(b"9801-1234567") + order_block(b"9801-3333333"))),
    "request_before_login": call(1, REQUEST, request(3, 1, accounts(b"9801-1234567"))),
    "two_users_then_logout":
        call(1, REQUEST, login(A)) + call(2, REQUEST, login(B)) +
        call(3, REQUEST, logout(A)) + call(4, REQUEST, logout(A)) +
        call(5, REQUEST, request(3, 1, accounts(b"9801-1234567", b"9801-2222222"))),
    "quota_and_joins":
        call(1, STOCK_QUOTA, b"9801-1234567", b"2330") +
        call(2, REQUEST, login(B)) +
        call(3, STOCK_QUOTA, b"9801-2222222", b"2330") +
        join(4, b"MSG-S1", b"GRP-S-B223456789") + join(5, b"MSG-S1", b"9801-3333333") +
        join(6, b"MSG-S1", b"GRP-S-A123456789") + frame(LEAVE, 0, text16(b"MSG-S1") +
                                                         text16(b"GRP-S-B223456789")),
    "other_operations":
        call(1, SERVICE_INIT) + call(2, SERVER_TIME) + call(3, RESUME, b"0123456789abcdef") +
        frame(HEARTBEAT, 4, b""),
    "near_unreadable_requests":
        call(1, REQUEST, login(A)) +
        call(2, REQUEST, b"<Request Cmd='3 ' SubCmd='1'>" + accounts(b"9801-2222222") + b"</Request>") +
        call(3, REQUEST, b"<Request Cmd='3' SubCmd='1'") +
        call(4, REQUEST, b"<Other Cmd='1' SubCmd='3'/>"),
}
folder = pathlib.Path(__file__).resolve().parent / "corpus" / "server_request"
folder.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (folder / name).write_bytes(data)
