// A script host's view of TradeApp through JScript, which passes no out arguments (the
// VBScript client starts the library): the object made from either ProgID, and methods that
// take in arguments and give a return value or none. Exits 1 on any mismatch.
var failures = 0;
function check(what, got, want) {
  if (got !== want) {
    WScript.Echo("FAIL " + what + ": got [" + got + "], want [" + want + "]");
    failures++;
  }
}
// A method without a result gives the script no value; a failure would throw.
function checkNoValue(what, call) {
  try {
    check(what, typeof call(), "undefined");
  } catch (e) {
    WScript.Echo("FAIL " + what + ": threw " + e.message);
    failures++;
  }
}

var app = new ActiveXObject("ZAMOTRADEOBJLibOKAPAAP.TradeApp");
check("Connect before Init", app.Connect(), 0);
check("GetAccountCount before Init", app.GetAccountCount(), 0);
// Before start-up a query writes no answer: the script sees an empty text.
check("Stock_QueryOrder before Init", app.Stock_QueryOrder("9801-1234567", 1), "");
check("SetLogPath to the default", app.SetLogPath(""), "Warn: Set Use Default Setting");
checkNoValue("SetExecOrderType", function () { return app.SetExecOrderType(0); });
checkNoValue("Disconnect", function () { return app.Disconnect(); });
var byVersion = new ActiveXObject("ZAMOTRADEOBJLibOKAPAAP.TradeApp.1");
check("the versioned ProgID", byVersion.GetAccountCount(), 0);
if (failures !== 0) WScript.Quit(1);
WScript.Echo("all checks passed");
