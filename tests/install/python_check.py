"""An installed okapa package as a customer's Python program meets it: imported from ROOT, it
loads the library installed under ROOT (not the build tree's), logs the demo user in to the
embedded simulator and lists an account in every market. Usage: python_check.py ROOT"""

import os
import sys


def main() -> int:
    root = os.path.realpath(sys.argv[1])
    import okapa

    def under_root(path: str) -> bool:
        return os.path.realpath(path).startswith(root + os.sep)

    if not under_root(okapa.__file__):
        print("okapa imported from %s, not from %s" % (okapa.__file__, root))
        return 1
    with okapa.Client() as c:
        c.login("A123456789", "okapa1234")
        markets = {a.market for a in c.accounts}
    with open("/proc/self/maps") as maps:
        loaded = {line.split()[-1] for line in maps if "libapiOkapaAPd" in line}
    if not loaded or not all(under_root(path) for path in loaded):
        print("the library was loaded from %s, not from %s" % (sorted(loaded), root))
        return 1
    if markets != set(okapa.Market):
        print("accounts in %s, not in every market" % sorted(m.name for m in markets))
        return 1
    print("okapa %s: %d markets, library %s" % (okapa.__file__, len(markets), sorted(loaded)[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
