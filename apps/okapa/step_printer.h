#pragma once
// What the guided tour shows a person: numbered calls with their return values, the answers
// decoded into tables, and every expectation with its outcome, tallied for the exit status.

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "okapa/output_table.h"
#include "okapa/output_text.h"

namespace okapa_cli {

// A password given to a call that the tour shows: the call gets the text, the person "***".
struct Secret {
  const char* text;
  operator const char*() const { return text; }  // NOLINT: passed on as the text itself
};

class StepPrinter {
 public:
  explicit StepPrinter(std::ostream& out) : out_(out) {}

  void Section(const std::string& title);
  // One call of the library and what it returned (nothing, for a void function).
  void Call(const std::string& call, long result);
  void Call(const std::string& call);
  // A line of explanation under the current step.
  void Note(const std::string& text);
  // Prints an answer text and its table. A text that cannot be decoded fails the step.
  DecodedOutput Answer(const std::string& text, Escaping escaping, const FieldLabels& labels);
  // Prints "ok" or "FAILED" with what was expected; answers the condition.
  bool Expect(bool condition, const std::string& what);
  // The closing line. Answers the process's exit status: 0 when nothing failed.
  int Finish();

  // Runs fn(args...) and prints it as one call with its result: C strings quoted, numbers as they
  // are, the output parameters (std::string, long) as "&out", a Secret as "***".
  template <typename Fn, typename... Args>
  auto Run(const char* name, Fn fn, Args&&... args) {
    std::string text = std::string(name) + "(";
    [[maybe_unused]] const char* separator = "";
    ((text += separator, text += ArgText(args), separator = ", "), ...);
    text += ")";
    if constexpr (std::is_void_v<decltype(fn(std::forward<Args>(args)...))>) {
      fn(std::forward<Args>(args)...);
      Call(text);
    } else {
      const auto result = fn(std::forward<Args>(args)...);
      Call(text, static_cast<long>(result));
      return result;
    }
  }

 private:
  template <typename T>
  static std::string ArgText(const T& value) {
    using Plain = std::decay_t<T>;
    if constexpr (std::is_same_v<Plain, Secret>) {
      return "***";
    } else if constexpr (std::is_same_v<Plain, std::string> || std::is_same_v<Plain, long>) {
      return "&out";
    } else if constexpr (std::is_array_v<T>) {  // a string literal
      return "\"" + std::string(value) + "\"";
    } else if constexpr (std::is_same_v<Plain, const char*> || std::is_same_v<Plain, char*>) {
      return value == nullptr ? std::string("NULL") : "\"" + std::string(value) + "\"";
    } else if constexpr (std::is_pointer_v<Plain>) {
      return value == nullptr ? std::string("NULL") : std::string("&sink");
    } else {
      return std::to_string(value);
    }
  }

  std::ostream& out_;
  int calls_ = 0;
  int checks_ = 0;
  int failures_ = 0;
};

}  // namespace okapa_cli
