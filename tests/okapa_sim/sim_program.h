#pragma once
// A program started for a test with its standard output on a pipe, read line by line with
// every wait bounded, and its standard error where the test's goes or in a file of its own;
// killed if the test leaves it running. Linux only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace okapa::simserver::testing {

class SimProgram {
 public:
  // How long Line and ExitCode wait.
  static constexpr std::chrono::milliseconds kWait{10000};

  // log_file: where its standard error goes (made afresh); empty: where the test's goes.
  SimProgram(const std::string& path, const std::vector<std::string>& args,
             const std::string& log_file = std::string()) {
    // Made before the fork: the child of a process with threads may only exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the test: a test that dies must not leave a server holding its output open
      // (the test runner waits for that output to end).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() == 1) _exit(127);
      dup2(out[1], STDOUT_FILENO);
      if (!log_file.empty()) {
        const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log < 0) _exit(127);
        dup2(log, STDERR_FILENO);
        close(log);
      }
      close(out[0]);
      close(out[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  SimProgram(const SimProgram&) = delete;
  SimProgram& operator=(const SimProgram&) = delete;
  ~SimProgram() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The next line of its standard output, waited for up to kWait.
  std::optional<std::string> Line() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t size = read(out_, chunk, sizeof(chunk));
      if (size <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(size));
    }
  }
  // Its exit code once it has ended, waited for up to kWait; nullopt if it has not.
  std::optional<int> ExitCode() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!exit_code_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return exit_code_;
  }
  void Signal(int number) { kill(pid_, number); }
  // Ends it at once, as a crash would: no close frame, nothing flushed.
  void Kill() {
    Signal(SIGKILL);
    ExitCode();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

}  // namespace okapa::simserver::testing
