// A script host's view of TradeApp: the object made from its ProgID, and methods that take
// in arguments and give a return value (script engines cannot pass the out arguments of
// Init, Login and Init2, so the library stays shut down here). Exits 1 on any mismatch.
var failures = 0;
function check(what, got, want) {
  if (got !== want) {
    WScript.Echo("FAIL " + what + ": got [" + got + "], want [" + want + "]");
    failures++;
  }
}

var app = new ActiveXObject("ZAMOTRADEOBJLibOKAPAAP.TradeApp");
check("Connect before Init", app.Connect(), 0);
check("GetAccountCount before Init", app.GetAccountCount(), 0);
// Before start-up a query writes no answer: the script sees an empty text.
check("Stock_QueryOrder before Init", app.Stock_QueryOrder("9801-1234567", 1), "");
check("SetLogPath to the default", app.SetLogPath(""), "Warn: Set Use Default Setting");
app.SetExecOrderType(0);
app.Disconnect();
var byVersion = new ActiveXObject("ZAMOTRADEOBJLibOKAPAAP.TradeApp.1");
check("the versioned ProgID", byVersion.GetAccountCount(), 0);
WScript.Quit(failures === 0 ? 0 : 1);
