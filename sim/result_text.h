#pragma once
// Result documents as the trading service writes them: a Result element with its Code, and
// either a Data element (ServerTime first) or an Error element.

#include <cstdint>
#include <string>
#include <string_view>

namespace okapa::sim {

// text with &, <, >, ' and " replaced by their entity references.
std::string EscapeXml(const std::string& text);
// Appends text escaped as EscapeXml does.
void AppendEscapedXml(std::string& out, std::string_view text);
// The most of a request's value that a refusal's text repeats.
constexpr size_t kMaxQuotedBytes = 64;
// A request's value as a refusal names it: "[value]", or for a value longer than
// kMaxQuotedBytes its start and its length, "[99999999...] (2013 bytes)". The library leaves
// out an error text beyond 2047 bytes whole, so a refusal that repeated a long value in full
// would reach the caller without its code and text.
std::string Quoted(const std::string& value);
// "<Result Code='code'><Error><ErrCode>..</ErrCode><Desc>..</Desc></Error></Result>".
std::string ErrorResult(int code, const std::string& err_code, const std::string& desc);
// "<Result Code='0'><Data><ServerTime>..</ServerTime>data</Data></Result>"; data is markup.
std::string DataResult(const std::string& server_time, const std::string& data);
// seconds since 1970 as local time "YYYYMMDD HHMMSS"; empty when the platform cannot
// convert it.
std::string FormatServerTime(int64_t seconds);
// The reverse of FormatServerTime; false when text is not in that form.
bool ParseServerTimeText(const std::string& text, int64_t* seconds);

}  // namespace okapa::sim
