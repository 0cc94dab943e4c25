#pragma once
// One client connection: reads its frames, answers its hello and heartbeats, hands its calls
// to the worker threads and its joins to the push fan-out, and writes every frame for it in
// the order they were queued. Its socket, timers and reading run on one strand; frames are
// queued from any thread. It closes on a protocol violation (close 2 naming the refusal),
// after three heartbeat intervals of silence (close 3), past 65,535 calls waiting (close 4),
// when the hello has not come within 5 s, and on Close(). A connection whose first bytes are
// "ADMIN " speaks the admin line instead (admin_desk.h). The faults armed there act here:
// answers delayed, dropped or garbled, pushes stalled, reads and writes paused.
// On a TLS server the first byte decides: a TLS handshake record makes a TLS connection (whose
// TLS handshake must end, and its hello come, within the hello's bound; inside it the same
// choice of frames or admin line); the admin line's text is taken in the clear (loopback only,
// like every admin line); anything else is a client without TLS, refused in its hello's answer.

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "admin_desk.h"
#include "call_desk.h"
#include "connection_sessions.h"
#include "platform/tls_server_session.h"
#include "protocol/frame.h"
#include "protocol/frame_decoder.h"
#include "push_fanout.h"

namespace okapa::simserver {

// What every connection shares; owned by the server, outlives its connections' work.
struct ConnectionServices {
  CallDesk& desk;
  PushFanout& fanout;
  asio::thread_pool& workers;
  const sim::Fixture& fixture;
  std::string server_name;
  // How long a client has for its hello.
  std::chrono::milliseconds hello_bound{5000};
  FaultSwitches& faults;
  // Where admin lines go; none: every admin line is refused.
  AdminDesk* admin = nullptr;
  // The TLS of a server started with --tls; none: the port speaks frames in the clear.
  platform::TlsServerContext* tls = nullptr;
};

class Connection : public PushSubscriber, public std::enable_shared_from_this<Connection> {
 public:
  // The heartbeat intervals a client may ask for; others are brought inside.
  static constexpr uint32_t kMinHeartbeatMs = 100;
  static constexpr uint32_t kMaxHeartbeatMs = 60000;

  using Ended = std::function<void(uint64_t id)>;

  // socket runs on a strand of its own. ended runs once, on the strand, when the connection
  // is over.
  Connection(asio::ip::tcp::socket socket, uint64_t id, ConnectionServices& services, Ended ended);
  ~Connection() override;

  void Start();
  // Sends close with code and text, then ends the connection. Thread-safe; only the first
  // close counts.
  void Close(protocol::CloseCode code, const std::string& text);

  void SendFrame(const protocol::Frame& frame) override;
  void SendPush(const protocol::PushFrame& push) override;

  uint64_t id() const { return id_; }
  bool is_admin() const { return admin_; }
  // The connection has ended (its socket is closed or closing). Thread-safe.
  bool over() const { return over_; }
  // Ends the connection without a close frame, as a lost network would. Thread-safe.
  void Drop();
  // Reads and writes again after a pause, the heartbeat watchdog counting from now.
  // Thread-safe.
  void Wake();

 private:
  // All on the strand.
  void Read();
  void OnRead(const std::error_code& error, size_t size);
  // On a TLS server: the bytes of a TLS connection decrypted into *plain, or the bytes
  // themselves on a connection in the clear. False when nothing may be handled (the session
  // failed).
  bool Unwrap(const char* data, size_t size, std::string* plain);
  // What the socket is to carry of plain: sealed on a TLS connection. False when it failed.
  bool Wrap(std::string* plain);
  // Sends bytes as the last thing on the connection, after what is queued for the socket (a
  // TLS alert), then ends it; why is what the log says. Only the first close counts.
  void SendLast(const std::string& bytes, const std::string& why);
  // Refuses a client that sent frames in the clear to a TLS server, in its hello's answer.
  void RefusePlain();
  // False while the first bytes may still be an admin line's.
  bool DecideMode(const char* data, size_t size, std::string* taken);
  void OnFrames(const char* data, size_t size);
  void OnAdminBytes(const char* data, size_t size);
  // Answers the whole admin lines taken, up to one whose answer comes later.
  void HandleAdminLines();
  // Runs later on a worker, then sends its line and goes on with the lines after it.
  void AnswerAdminLater(std::function<std::string()> later);
  void ArmPushRelease();
  // False once the connection stops reading.
  bool OnFrame(protocol::Frame& frame);
  void OnHello(const protocol::Hello& hello);
  void OnCall(uint32_t cookie, protocol::Call call);
  void OnJoin(uint32_t cookie, const protocol::Join& join);
  bool CountWaiting();
  bool Closing();
  // Ends the connection if the peer has not hung up within 2 s of a close.
  void BoundClosing();
  void ArmHelloTimer();
  void ArmWatchdog();
  void Flush();
  void End(const std::string& why);

  // Any thread.
  void Enqueue(const protocol::Frame& frame);
  void EnqueueBytes(const std::string& bytes);
  void Complete(uint32_t cookie, const protocol::Completion& completion);
  void SendCompletion(uint32_t cookie, const protocol::Completion& completion);
  // With out_mutex_ held.
  void QueueLocked(const std::string& bytes);

  asio::ip::tcp::socket socket_;
  const uint64_t id_;
  ConnectionServices& services_;
  const Ended ended_;
  std::string peer_;  // "connection N (HOST:PORT)", for the log
  bool loopback_ = false;
  ConnectionSessions sessions_;

  // Strand only.
  asio::steady_timer timer_;        // the hello's bound, then the heartbeat watchdog
  asio::steady_timer close_timer_;  // bounds the sending of a close
  protocol::FrameDecoder decoder_{protocol::Peer::kClient};
  std::array<char, 64 * 1024> read_buffer_;
  bool hello_done_ = false;
  bool ended_flag_ = false;
  bool writing_ = false;
  bool sent_end_ = false;  // the sending direction is shut after the last frame
  bool flush_due_ = false;  // answers were queued while frames were handled
  std::string writing_bytes_;
  std::chrono::milliseconds heartbeat_{1000};
  std::chrono::steady_clock::time_point last_frame_;
  enum class Mode { kUndecided, kProtocol, kAdmin };
  Mode mode_ = Mode::kUndecided;
  std::string first_bytes_;    // while undecided
  std::string admin_line_;     // admin lines not yet answered
  bool admin_busy_ = false;    // an admin answer runs on a worker: no reading meanwhile
  std::string held_bytes_;     // bytes read while paused, handled on Wake
  bool wire_decided_ = false;  // on a TLS server: whether the first byte was seen
  std::unique_ptr<platform::TlsServerSession> tls_;  // a TLS connection's session
  bool tls_closed_ = false;                          // its close notification is queued
  std::string wire_out_;                             // bytes for the socket, not yet written
  asio::steady_timer push_timer_;                    // the end of a stall of pushes

  // Calls and joins received and not yet answered (a dropped call stays counted).
  std::atomic<uint32_t> waiting_{0};
  std::atomic<bool> admin_{false};
  std::atomic<bool> over_{false};

  std::mutex out_mutex_;  // what follows
  std::string out_;       // frames queued and not yet handed to the socket
  bool flush_posted_ = false;
  bool closing_ = false;  // a close is queued: nothing more is
  std::string close_why_;
  std::string service_;         // the service of the connection's calls, named in its pushes
  std::string held_pushes_;     // pushes stalled, in order
  bool release_armed_ = false;  // push_timer_ is set, or about to be
};

}  // namespace okapa::simserver
