#pragma once
// The threads that run the connections' sockets: each has an io_context of its own, and each
// connection is given to one of them in turn for its whole life. A thread that shares its
// io_context with another wakes it for every event it takes, which costs two thread switches
// per call on a busy machine; a connection on one thread costs none.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace okapa::simserver {

class SocketThreads {
 public:
  explicit SocketThreads(int count);
  ~SocketThreads();
  SocketThreads(const SocketThreads&) = delete;
  SocketThreads& operator=(const SocketThreads&) = delete;

  void Start();
  // Stops every thread and waits for them; what is still queued is not run. Harmless when
  // not started or stopped already.
  void Stop();

  // The executor of the next thread in turn, for a new connection. Thread-safe.
  asio::any_io_executor Next();

 private:
  struct Lane {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<size_t> next_{0};
};

}  // namespace okapa::simserver
