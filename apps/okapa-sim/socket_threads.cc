/*
 * Each lane owns an io_context, its work guard and its thread, held by unique_ptr so the thread's
 * captured io_context pointer stays valid. Start only launches threads not yet running, and Stop
 * releases the guards, stops the contexts and joins.
 */
#include "socket_threads.h"

namespace okapa::simserver {

SocketThreads::SocketThreads(int count) {
  for (int i = 0; i < count; ++i) lanes_.push_back(std::make_unique<Lane>());
}

SocketThreads::~SocketThreads() { Stop(); }

void SocketThreads::Start() {
  for (auto& lane : lanes_) {
    if (!lane->thread.joinable()) lane->thread = std::thread([io = &lane->io] { io->run(); });
  }
}

void SocketThreads::Stop() {
  for (auto& lane : lanes_) {
    lane->work.reset();
    lane->io.stop();
  }
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

asio::any_io_executor SocketThreads::Next() {
  // The relaxed counter wraps at the lane count, so two lanes give 0, 1, 0, 1 across successive
  // connections.
  const size_t lane = next_.fetch_add(1, std::memory_order_relaxed) % lanes_.size();
  return lanes_[lane]->io.get_executor();
}

}  // namespace okapa::simserver
