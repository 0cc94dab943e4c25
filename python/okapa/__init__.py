"""The Okapa trading API for Python.

``okapa.TradeApp`` is the library's automation object, with the methods, arguments and return
values an automation client of the COM object sees (its users port VBA code to it), and
``okapa.decode`` reads the answer texts its methods return.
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

__all__ = [
    "FALSE",
    "METHOD_COUNT",
    "NO_CONNECTION",
    "OK",
    "Error",
    "NotStarted",
    "TradeApp",
    "decode",
]
