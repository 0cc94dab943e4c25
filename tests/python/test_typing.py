"""The package's typing as a checker sees it: the stub of the native module, beside it in the
package, names what the module exports and gives every TradeApp method the parameters and the
return type of the module's own signature (the first line of its doc), and py.typed marks the
package as typed."""

import ast
import os
import re
import unittest

import okapa
from okapa import _okapa

PACKAGE = os.path.dirname(_okapa.__file__)
# Methods whose doc is written by hand, not made from the method table.
HAND_WRITTEN = {"Advise", "Unadvise"}
# The stub's own type aliases.
STUB_ONLY = {"_Header", "_Records"}


def stub():
    with open(os.path.join(PACKAGE, "_okapa.pyi"), encoding="utf-8") as source:
        return ast.parse(source.read())


def exported(names):
    return {n for n in names if not n.startswith("__")}


def typed_signature(doc):
    """(parameter names, parameter types, return type as the stub writes it) from a doc line
    "Login(sUID: str, sPassword: str) -> (pnRet: int, pnErrCode: int, psErrMsg: str)"."""
    found = re.match(r"\w+\((.*)\) -> (.*)$", doc.splitlines()[0])
    params = [p.split(": ") for p in found.group(1).split(", ") if p]
    returned = found.group(2)
    if returned.startswith("("):
        returned = "tuple[%s]" % ", ".join(v.split(": ")[1] for v in returned[1:-1].split(", "))
    elif ": " in returned:
        returned = returned.split(": ")[1]
    return [n for n, _ in params], [t for _, t in params], returned


class StubTest(unittest.TestCase):
    def setUp(self):
        self.tree = stub()
        self.module_level = {}
        for node in self.tree.body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                self.module_level[node.name] = node
            elif isinstance(node, ast.AnnAssign):
                self.module_level[node.target.id] = node
            elif isinstance(node, ast.Assign):
                self.module_level[node.targets[0].id] = node
        self.methods = {n.name: n for n in self.module_level["TradeApp"].body
                        if isinstance(n, ast.FunctionDef)}  # fmt: skip

    def test_the_stub_names_what_the_module_exports(self):
        self.assertEqual(exported(dir(_okapa)), set(self.module_level) - STUB_ONLY)
        self.assertEqual(exported(dir(_okapa.TradeApp)), exported(self.methods))

    def test_constants_have_the_modules_values(self):
        for name in ("OK", "FALSE", "NO_CONNECTION"):
            with self.subTest(name=name):
                self.assertEqual(getattr(_okapa, name),
                                 ast.literal_eval(self.module_level[name].value))

    def test_every_method_has_the_parameters_and_return_type_of_its_signature(self):
        table_methods = [n for n in exported(dir(_okapa.TradeApp))
                         if n[0].isupper() and n not in HAND_WRITTEN]  # fmt: skip
        self.assertEqual(_okapa.METHOD_COUNT, len(table_methods))
        for name in table_methods:
            with self.subTest(method=name):
                names, types, returned = typed_signature(getattr(_okapa.TradeApp, name).__doc__)
                node = self.methods[name]
                self.assertEqual(["self"] + names, [a.arg for a in node.args.args])
                self.assertEqual(types, [ast.unparse(a.annotation) for a in node.args.args[1:]])
                self.assertEqual(returned, ast.unparse(node.returns))
                # Inputs go by position or by name, as the module takes them.
                self.assertEqual([], node.args.kwonlyargs + node.args.posonlyargs)

    def test_the_package_is_marked_typed(self):
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(okapa.__file__), "py.typed")))


if __name__ == "__main__":
    unittest.main()
