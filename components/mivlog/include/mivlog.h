#pragma once
// MivLog: the logging component. One line per call, with a time stamp, the writing thread's
// id and the level, in a file per day inside the log folder. Thread-safe; a missing or
// unwritable folder drops lines instead of failing or blocking the caller.

#include <cstdarg>
#include <memory>
#include <string>

#if defined(__GNUC__)
#define MIVLOG_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define MIVLOG_PRINTF(fmt_index, first_arg)
#endif

// Starts the component. folder: default log folder for loggers that name none.
// queue_kb: accepted and unused, every line is written through at once so nothing
// is lost when the program dies. level_mask: levels written (a line is
// written when level & level_mask is not 0). to_file: write files at all. create_folder:
// create a missing folder. keep_days: files older than this many days are removed when a
// logger opens a new day's file (0 keeps everything). Returns 1.
int MivLogInit(const char* folder, int queue_kb, int level_mask, bool to_file,
               bool create_folder, int keep_days);
// Stops the component: every logger closes its file; later lines are dropped until the
// next MivLogInit.
void MivLogFini();

class CMivLog {
 public:
  CMivLog();
  ~CMivLog();
  CMivLog(const CMivLog&) = delete;
  CMivLog& operator=(const CMivLog&) = delete;

  // Names this logger's files: <folder>/<group>_<name>_<yyyymmdd>.log. daily: a new file
  // each day (otherwise one file without the date). echo: also write lines to stderr.
  void storage(const char* folder, const char* group, const char* name, bool daily, bool echo);

  // Sets the level of this thread's next Write or Content, and returns the logger.
  CMivLog& operator()(int level);
  // Writes text as one line at level, and returns the logger.
  CMivLog& operator()(int level, const char* text);

  // Writes one line, formatted printf-style, at the level this thread last set. Line breaks
  // in the text are written as the two characters \r and \n, other control bytes but TAB
  // as \xHH, so that every call stays one line.
  void Write(const char* format, ...) MIVLOG_PRINTF(2, 3);
  // Same as Write; used for a heading line after a long text.
  void Content(const char* format, ...) MIVLOG_PRINTF(2, 3);

  // The file this logger writes now; empty before storage or when files are off.
  // For tests and diagnostics.
  std::string CurrentFile();

 private:
  void WriteV(const char* format, va_list args);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
