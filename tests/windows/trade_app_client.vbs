' A script host's view of TradeApp, as a VBScript program uses it: start-up and login with
' their code and message in the script's own variables, an order, and shut-down. (The host
' cannot connect script events; events are tested from C++.) Exits 1 on any mismatch and
' prints "all checks passed" at its end. Its argument, when given, is the channel text of
' Init (a broker server); without one the built-in simulator answers.
Option Explicit
Dim failures
failures = 0

Sub Check(what, got, want)
  If VarType(got) <> VarType(want) Or got <> want Then
    WScript.Echo "FAIL " & what & ": got [" & got & "] of type " & VarType(got) & _
        ", want [" & want & "] of type " & VarType(want)
    failures = failures + 1
  End If
End Sub

' A header value of an answer, "" when absent.
Function Header(answer, key)
  Dim re, found
  Set re = New RegExp
  re.Pattern = "^<[^>]*?\b" & key & "=([^|>]*)"
  Set found = re.Execute(answer)
  Header = ""
  If found.Count > 0 Then Header = found(0).SubMatches(0)
End Function

Dim app, code, msg, r, uid, answer, channel
channel = ""
If WScript.Arguments.Count > 0 Then channel = WScript.Arguments(0)
Set app = CreateObject("ZAMOTRADEOBJLibOKAPAAP.TradeApp")
r = app.Init(channel, code, msg)
Check "Init", r, CLng(1)
Check "Init's code", code, CLng(0)

uid = "A123456789"
r = app.Login(uid, "wrong", code, msg)
Check "a refused Login", r, CLng(0)
Check "its code", code, CLng(9001)
Check "its message is a text", VarType(msg), vbString
If Len(msg) = 0 Then Check "its message", msg, "(a reason)"

r = app.Login(uid, "okapa1234", code, msg)
Check "Login", r, CLng(1)
Check "Login's code", code, CLng(0)
Check "the accounts of the login", app.GetAccountCount() >= 3, True

answer = app.Stock_NewOrder("9801-1234567", 0, 0, 0, 1, "2330", 2000, 0, "210", "", 0, 0, "0")
Check "an order's answer", Header(answer, "rc"), "1"
answer = app.Stock_NewOrder("F0201-7654321", 0, 0, 0, 1, "2330", 2000, 0, "210", "", 0, 0, "0")
Check "an order on a futures account", Header(answer, "err"), "9500"

app.Fini
Check "Connect after Fini", app.Connect(), CLng(0)
If failures <> 0 Then WScript.Quit 1
WScript.Echo "all checks passed"
