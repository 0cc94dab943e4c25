#pragma once
// How the fuzz targets read their input: as the bytes given, as the C string a transport or
// an HTTP reply hands over (up to the first NUL), or as a first line naming a command.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace okapa::fuzz {

inline std::string Bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The input up to its first NUL: what arrives as a C string.
inline std::string CText(const uint8_t* data, size_t size) {
  const std::string bytes = Bytes(data, size);
  return bytes.substr(0, bytes.find('\0'));
}

// Splits "CMD SUB\nrest": the first line chooses the command. False when the input has no
// first line; numbers that do not parse read as 0.
inline bool SplitCommand(const std::string& input, int* cmd, int* sub_cmd, std::string* rest) {
  const size_t end = input.find('\n');
  if (end == std::string::npos) return false;
  const std::string line = input.substr(0, end);
  char* after = nullptr;
  *cmd = static_cast<int>(std::strtol(line.c_str(), &after, 10));
  *sub_cmd = static_cast<int>(std::strtol(after, nullptr, 10));
  *rest = input.substr(end + 1);
  return true;
}

}  // namespace okapa::fuzz
