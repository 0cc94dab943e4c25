#include "mivlog.h"

#include "repeat_limiter.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

struct Settings {
  std::mutex mutex;
  std::string folder;
  // Read by every line without the mutex, so it is atomic on its own.
  std::atomic<int> level_mask{0xFF};
  bool to_file = true;
  bool create_folder = true;
  int keep_days = 30;
  // Raised by every init and fini, so loggers notice and reopen or close their file.
  std::atomic<unsigned> generation{0};
  std::atomic<bool> running{false};
};

Settings& TheSettings() {
  static Settings* settings = new Settings();  // lives past every logger's destructor
  return *settings;
}

thread_local int t_level = 64;

unsigned long ThreadId() {
#ifdef _WIN32
  return GetCurrentThreadId();
#else
  return static_cast<unsigned long>(syscall(SYS_gettid));
#endif
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string DayText(const std::tm& tm) {
  char buf[40];
  std::snprintf(buf, sizeof(buf), "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// A text that holds line breaks must still make one line, or it could pass for lines of
// its own: CR and LF appear as "\r" and "\n", other control bytes (TAB aside) as "\xHH".
// Bytes of 0x80 and above belong to multibyte characters and are kept.
void AppendOnOneLine(const std::string& text, std::string& line) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 || c == '\t') {
      line.push_back(c);
    } else if (c == '\r') {
      line.append("\\r");
    } else if (c == '\n') {
      line.append("\\n");
    } else {
      line.append("\\x");
      line.push_back(kHex[b >> 4]);
      line.push_back(kHex[b & 0x0F]);
    }
  }
}

fs::path PathFromText(const std::string& text) {
#ifdef _WIN32
  // Folders arrive in the ANSI code page.
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
  return fs::path(wide);
#else
  return fs::path(text);
#endif
}

std::FILE* OpenAppend(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

// A folder its lines cannot go to is told once on standard error, as the lines themselves
// are dropped and nothing else would say so.
void TellUnwritableOnce(const fs::path& dir, const std::error_code& made) {
  struct Told {
    std::mutex lock;
    std::set<fs::path> folders;
  };
  static Told* told = new Told();  // lives past every logger's destructor, as the settings do
  std::lock_guard<std::mutex> guard(told->lock);
  if (!told->folders.insert(dir).second) return;
  const std::string reason =
      made ? made.message() : std::error_code(errno, std::generic_category()).message();
  std::fprintf(stderr, "okapa: cannot write logs into %s (%s): their lines are dropped\n",
               dir.u8string().c_str(), reason.c_str());
}

// When a line is written: the local time it shows and the monotonic time the repeat limit
// counts in.
struct Stamp {
  std::chrono::steady_clock::time_point steady;
  std::tm tm;
  int millis;

  static Stamp Now() {
    const auto now = std::chrono::system_clock::now();
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    return Stamp{std::chrono::steady_clock::now(),
                 LocalTime(std::chrono::system_clock::to_time_t(now)), millis};
  }

  // The whole line: time, thread, level and the text on one line.
  std::string Line(int level, const std::string& text) const {
    char head[64];
    std::snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%lu] L%02d ",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, millis, ThreadId(), level);
    std::string line = head;
    line.reserve(line.size() + text.size() + 1);
    AppendOnOneLine(text, line);
    line.push_back('\n');
    return line;
  }
};

}  // namespace

struct CMivLog::Impl {
  std::mutex mutex;
  std::string folder, group, name;
  bool daily = true;
  bool echo = false;
  bool configured = false;
  std::FILE* file = nullptr;
  std::string day;  // day of the open file
  unsigned generation = ~0u;
  std::chrono::steady_clock::time_point retry_after{};
  fs::path path;
  mivlog::RepeatLimiter limiter;

  ~Impl() { Close(); }

  void Close() {
    if (file) std::fclose(file);
    file = nullptr;
    day.clear();
  }

  std::string Prefix() const { return group + "_" + name; }

  // Writes one finished line to stderr (when echoing) and the file. Called under the mutex.
  void Emit(const std::string& line, const std::tm& now) {
    if (echo) std::fputs(line.c_str(), stderr);
    if (!Ready(now)) return;
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
      Close();  // disk full or folder gone: reopen on a later line
      return;
    }
    std::fflush(file);
  }

  void EmitSummaries(const std::vector<mivlog::RepeatLimiter::Suppressed>& due,
                     const Stamp& stamp) {
    for (const auto& summary : due) Emit(stamp.Line(summary.level, SuppressedLine(summary)), stamp.tm);
  }

  // Removes this logger's day files older than keep_days; any failure is ignored.
  void RemoveOld(const fs::path& dir, int keep_days, const std::tm& today) {
    if (keep_days <= 0) return;
    std::tm cut = today;
    cut.tm_mday -= keep_days;
    cut.tm_isdst = -1;
    std::time_t cut_time = std::mktime(&cut);
    const std::string oldest = DayText(LocalTime(cut_time));
    const std::string prefix = Prefix() + "_";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string file_name = it->path().filename().string();
      if (file_name.size() != prefix.size() + 12 || file_name.compare(0, prefix.size(), prefix))
        continue;
      std::string date = file_name.substr(prefix.size(), 8);
      if (file_name.compare(prefix.size() + 8, 4, ".log") == 0 && date < oldest) {
        std::error_code ignored;
        fs::remove(it->path(), ignored);
      }
    }
  }

  // Makes sure the right file is open for a line written on `now`. False: drop the line.
  bool Ready(const std::tm& now) {
    Settings& s = TheSettings();
    unsigned gen = s.generation.load();
    if (gen != generation) {
      Close();
      generation = gen;
      retry_after = {};
    }
    if (!configured || !s.running.load()) return false;
    std::string today = DayText(now);
    if (file && (!daily || day == today)) return true;
    Close();
    // A folder that cannot be written is retried now and then, not on every line.
    auto clock = std::chrono::steady_clock::now();
    if (clock < retry_after) return false;
    bool to_file, create;
    int keep;
    std::string default_folder;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      to_file = s.to_file;
      create = s.create_folder;
      keep = s.keep_days;
      default_folder = s.folder;
    }
    if (!to_file) return false;
    fs::path dir = PathFromText(folder.empty() ? default_folder : folder);
    std::error_code ec;
    if (create) fs::create_directories(dir, ec);
    path = dir / PathFromText(daily ? Prefix() + "_" + today + ".log" : Prefix() + ".log");
    errno = 0;
    file = OpenAppend(path);
    if (!file) {
      TellUnwritableOnce(dir, ec);
      retry_after = clock + std::chrono::seconds(5);
      return false;
    }
    day = today;
    if (daily) RemoveOld(dir, keep, now);
    return true;
  }
};

int MivLogInit(const char* folder, int queue_kb, int level_mask, bool to_file,
               bool create_folder, int keep_days) {
  Settings& s = TheSettings();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.folder = folder ? folder : "";
    s.level_mask = level_mask;
    s.to_file = to_file;
    s.create_folder = create_folder;
    s.keep_days = keep_days;
  }
  s.running = true;
  s.generation++;
  return 1;
}

void MivLogFini() {
  Settings& s = TheSettings();
  s.running = false;
  s.generation++;
}

CMivLog::CMivLog() : impl_(new Impl()) {}
CMivLog::~CMivLog() = default;

void CMivLog::storage(const char* folder, const char* group, const char* name, bool daily,
                      bool echo) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // What was held back is told in the file it belonged to, before another one is chosen.
  impl_->EmitSummaries(impl_->limiter.TakeAll(), Stamp::Now());
  impl_->Close();
  impl_->folder = folder ? folder : "";
  impl_->group = group ? group : "";
  impl_->name = name ? name : "";
  impl_->daily = daily;
  impl_->echo = echo;
  impl_->configured = true;
  impl_->retry_after = {};
}

CMivLog& CMivLog::operator()(int level) {
  t_level = level;
  return *this;
}

CMivLog& CMivLog::operator()(int level, const char* text) {
  t_level = level;
  Write("%s", text ? text : "");
  return *this;
}

void CMivLog::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(format, args);
  va_end(args);
}

void CMivLog::Content(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(format, args);
  va_end(args);
}

std::string CMivLog::CurrentFile() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->file ? impl_->path.string() : std::string();
}

void CMivLog::WriteV(const char* format, va_list args) {
  Settings& s = TheSettings();
  const int level = t_level;
  if (!format || !s.running.load() || (level & s.level_mask) == 0) return;

  // Formatted outside the lock: a long text never holds up other threads' lines.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(n));

  const Stamp stamp = Stamp::Now();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<mivlog::RepeatLimiter::Suppressed> due;
  const bool admitted = impl_->limiter.Admit(text, level, stamp.steady, due);
  impl_->EmitSummaries(due, stamp);
  if (admitted) impl_->Emit(stamp.Line(level, text), stamp.tm);
}
