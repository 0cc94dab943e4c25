#!/usr/bin/env python3
"""Writes the seed corpus of frame_decode_fuzz (fuzz/corpus/frame_decode/): short streams of
frames as docs/protocol.md lays them out, each after the fuzz target's control byte (low bit:
0 client, 1 server; the other bits: how the stream is cut). Files whose names start with near_
are refused or cut streams."""
import pathlib
import struct

HELLO, HELLO_ANSWER, CALL, COMPLETION, JOIN, JOINED, LEAVE, PUSH = range(1, 9)
HEARTBEAT, HEARTBEAT_ANSWER, CLOSE = range(9, 12)


def frame(kind, cookie, payload):
    return struct.pack(">IBI", len(payload), kind, cookie) + payload


def text16(text):
    return struct.pack(">H", len(text)) + text


def texts(*values):
    return struct.pack(">H", len(values)) + b"".join(struct.pack(">I", len(v)) + v for v in values)


client = b"".join([
    frame(HELLO, 0, b"OKPA" + struct.pack(">HHI", 1, 1, 1000) + text16(b"okapa/1.0.0")),
    frame(CALL, 1, bytes([1]) + text16(b"OKAPA") + texts()),
    frame(CALL, 2, bytes([2]) + text16(b"OKAPA") + texts(b"<Request Cmd='1' SubCmd='3'/>")),
    frame(CALL, 3, bytes([5]) + text16(b"OKAPA") + texts(b"0123456789abcdef")),
    frame(JOIN, 4, text16(b"MSG-S1") + text16(b"GRP-S-1") + bytes([1]) + struct.pack(">Q", 41)),
    frame(HEARTBEAT, 7, b""),
    frame(LEAVE, 0, text16(b"MSG-S1") + text16(b"GRP-S-1")),
    frame(CLOSE, 0, bytes([1]) + text16(b"")),
])
server = b"".join([
    frame(HELLO_ANSWER, 0, bytes([1]) + struct.pack(">HI", 1, 1000) + text16(b"okapa-sim")),
    frame(COMPLETION, 2, bytes([0]) + texts(b"<Result rc='1'/>")),
    frame(COMPLETION, 3, bytes([1]) + texts(b"unknown session")),
    frame(JOINED, 4, bytes([1]) + struct.pack(">Q", 43) + text16(b"")),
    frame(PUSH, 0, text16(b"MSG-S1") + text16(b"GRP-S-1") + struct.pack(">QB", 42, 2) +
          texts(b"03" + b"\x00" * 20)),
    frame(PUSH, 0, text16(b"MSG-S1") + text16(b"GRP-S-1") + struct.pack(">QB", 43, 4) +
          texts(b"OKAPA", b"1", b"S1")),
    frame(HEARTBEAT_ANSWER, 7, b""),
])
seeds = {
    "client_session": bytes([0x00]) + client,
    "client_session_cut_in_threes": bytes([0x04]) + client,
    "server_session": bytes([0x01]) + server,
    "server_session_growing_pieces": bytes([0x23]) + server,
    "server_refusal": bytes([0x01]) + frame(HELLO_ANSWER, 0, bytes([0]) + struct.pack(">HI", 0, 0) +
                                            text16(b"version 1 only")) +
                      frame(CLOSE, 0, bytes([2]) + text16(b"unknown frame kind 77")),
    "near_over_the_limit": bytes([0x00]) + struct.pack(">IBI", 16 * 1024 * 1024 + 1, CALL, 1),
    "near_unknown_kind": bytes([0x01]) + frame(77, 0, b""),
    "near_trailing_byte": bytes([0x00]) + frame(HEARTBEAT, 1, b"x"),
    "near_cut_call": bytes([0x00]) + client[:40],
}
folder = pathlib.Path(__file__).resolve().parent / "corpus" / "frame_decode"
folder.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (folder / name).write_bytes(data)
