/*
 * Writes the tour's transcript to one stream and keeps three counters: calls_ numbers each call
 * line, while checks_ and failures_ tally the results of Expect. Answer prints and draws an answer
 * text and records whether it decoded as one expectation. Finish turns the tally into the exit
 * status.
 */
#include "okapa/step_printer.h"

namespace okapa_cli {

namespace {
constexpr char kIndent[] = "      ";
}  // namespace

void StepPrinter::Section(const std::string& title) { out_ << "\n== " << title << "\n"; }

// Numbering starts at 1 and is shared by both overloads, as in "[3] ZamoTradeInit(...) -> 1".
void StepPrinter::Call(const std::string& call, long result) {
  ++calls_;
  out_ << "[" << calls_ << "] " << call << " -> " << result << "\n";
}

void StepPrinter::Call(const std::string& call) {
  ++calls_;
  out_ << "[" << calls_ << "] " << call << "\n";
}

void StepPrinter::Note(const std::string& text) { out_ << kIndent << text << "\n"; }

DecodedOutput StepPrinter::Answer(const std::string& text, Escaping escaping,
                                  const FieldLabels& labels) {
  out_ << kIndent << "text: " << text << "\n";
  DecodedOutput decoded;
  std::string error;
  // A failed decode counts as a failed expectation and returns an empty DecodedOutput, so the
  // caller's later field checks fail instead of reading a partial parse.
  if (!Expect(DecodeOutput(text, escaping, &decoded, &error), "the answer decodes")) {
    Note("(" + error + ")");
    return DecodedOutput();
  }
  out_ << RenderOutput(decoded, labels, kIndent);
  return decoded;
}

bool StepPrinter::Expect(bool condition, const std::string& what) {
  ++checks_;
  if (!condition) ++failures_;
  out_ << kIndent << (condition ? "ok: " : "FAILED: ") << what << "\n";
  return condition;
}

// Returns 1 when any expectation failed, even if every call ran; 2 failures out of 40 print "tour
// FAILED: 2 of 40 ...".
int StepPrinter::Finish() {
  out_ << "\n";
  if (failures_ == 0) {
    out_ << "tour finished: " << calls_ << " calls, " << checks_ << " expectations, all met\n";
    return 0;
  }
  out_ << "tour FAILED: " << failures_ << " of " << checks_ << " expectations not met (" << calls_
       << " calls); see the FAILED lines above\n";
  return 1;
}

}  // namespace okapa_cli
