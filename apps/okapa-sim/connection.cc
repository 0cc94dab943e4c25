#include "connection.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <utility>

#include "server_log.h"

namespace okapa::simserver {

namespace {

using protocol::CloseCode;
using protocol::Frame;

// How long a close may take to reach a peer that does not read.
constexpr std::chrono::milliseconds kCloseBound{2000};
// The content type of a TLS handshake record, the first byte a TLS client sends.
constexpr unsigned char kTlsHandshakeRecord = 0x16;

std::string Endpoint(const asio::ip::tcp::socket& socket) {
  std::error_code error;
  const asio::ip::tcp::endpoint remote = socket.remote_endpoint(error);
  if (error) return "unknown peer";
  return remote.address().to_string() + ":" + std::to_string(remote.port());
}

bool IsLoopback(const asio::ip::tcp::socket& socket) {
  std::error_code error;
  const asio::ip::address address = socket.remote_endpoint(error).address();
  if (error) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

// The connection whose frames this thread is handling, if any.
thread_local const Connection* reading_here = nullptr;

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, uint64_t id, ConnectionServices& services,
                       Ended ended)
    : socket_(std::move(socket)),
      id_(id),
      services_(services),
      ended_(std::move(ended)),
      peer_("connection " + std::to_string(id) + " (" + Endpoint(socket_) + ")"),
      loopback_(IsLoopback(socket_)),
      sessions_(services.fixture),
      timer_(socket_.get_executor()),
      close_timer_(socket_.get_executor()),
      push_timer_(socket_.get_executor()) {}

Connection::~Connection() = default;

void Connection::Start() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    // Flush writes what the socket takes at once and never waits for a peer that stopped
    // reading.
    std::error_code ignored;
    self->socket_.non_blocking(true, ignored);
    LogLine(self->peer_ + " opened");
    self->ArmHelloTimer();
    self->Read();
  });
}

void Connection::ArmHelloTimer() {
  timer_.expires_after(services_.hello_bound);
  timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->hello_done_ || self->admin_) return;
    // A paused server has not read the hello that may be waiting: the bound starts again.
    if (self->services_.faults.paused()) return self->ArmHelloTimer();
    // Nothing is sent before an accepted hello: the connection just ends.
    self->End("no hello within " + std::to_string(self->services_.hello_bound.count()) + " ms");
  });
}

void Connection::ArmWatchdog() {
  timer_.expires_after(heartbeat_);
  timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_flag_) return;
    // A paused server hears nothing: it does not hold its own deafness against the client.
    if (self->services_.faults.paused()) return self->ArmWatchdog();
    const auto silent = std::chrono::steady_clock::now() - self->last_frame_;
    if (silent >= 3 * self->heartbeat_) {
      self->Close(CloseCode::kHeartbeatMissed,
                  "nothing received for three heartbeat intervals of " +
                      std::to_string(self->heartbeat_.count()) + " ms");
      return;
    }
    self->ArmWatchdog();
  });
}

void Connection::Read() {
  socket_.async_read_some(asio::buffer(read_buffer_),
                          [self = shared_from_this()](const std::error_code& error, size_t size) {
                            self->OnRead(error, size);
                          });
}

void Connection::OnRead(const std::error_code& error, size_t size) {
  if (ended_flag_) return;
  if (error) {
    End(error == asio::error::eof ? "the peer closed the connection"
                                  : "read failed: " + error.message());
    return;
  }
  const char* data = read_buffer_.data();
  std::string plain;
  if (services_.tls != nullptr) {
    if (!Unwrap(data, size, &plain)) {
      if (!ended_flag_) Read();
      return;
    }
    // A TLS record that held no data yet (the handshake): read on.
    if (plain.empty()) return Read();
    data = plain.data();
    size = plain.size();
  }
  std::string taken;
  if (mode_ == Mode::kUndecided) {
    if (!DecideMode(data, size, &taken)) return Read();
    data = taken.data();
    size = taken.size();
    if (mode_ == Mode::kProtocol && services_.tls != nullptr && !tls_) {
      RefusePlain();
      return Read();
    }
  }
  if (mode_ == Mode::kAdmin) {
    OnAdminBytes(data, size);
  } else if (services_.faults.paused()) {
    // The bytes wait, and no more are read, until Wake.
    held_bytes_.assign(data, size);
    return;
  } else {
    OnFrames(data, size);
  }
  if (!ended_flag_ && !admin_busy_) Read();
}

bool Connection::Unwrap(const char* data, size_t size, std::string* plain) {
  if (!wire_decided_) {
    wire_decided_ = true;
    if (static_cast<unsigned char>(data[0]) == kTlsHandshakeRecord) {
      platform::Status status;
      tls_ = services_.tls->NewSession(&status);
      if (!tls_) {
        End("no TLS session: " + status.what());
        return false;
      }
    }
  }
  if (!tls_) {
    plain->assign(data, size);
    return true;
  }
  if (Closing()) return false;
  const platform::Status status = tls_->Feed(data, size, &wire_out_, plain);
  if (!status.ok()) {
    // The alert that tells the client why goes before the end.
    SendLast(std::string(), "TLS: " + status.what());
    return false;
  }
  if (!wire_out_.empty()) Flush();
  return true;
}

bool Connection::Wrap(std::string* plain) {
  if (plain->empty()) return true;
  if (!tls_) {
    if (wire_out_.empty()) {
      wire_out_.swap(*plain);
    } else {
      wire_out_ += *plain;
    }
    return true;
  }
  const platform::Status status = tls_->Seal(plain->data(), plain->size(), &wire_out_);
  if (status.ok()) return true;
  End("TLS failed: " + status.what());
  return false;
}

void Connection::SendLast(const std::string& bytes, const std::string& why) {
  {
    // Queued with the flag that refuses every later frame.
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (closing_) return;
    closing_ = true;
    close_why_ = why;
    out_ += bytes;
  }
  BoundClosing();
  Flush();
}

void Connection::RefusePlain() {
  protocol::HelloAnswer answer;
  answer.text = "this server speaks TLS only: connect with tls://";
  std::string bytes;
  protocol::EncodeFrame(Frame{0, answer}, &bytes, nullptr);
  SendLast(bytes, "frames in the clear refused: this server speaks TLS");
}

bool Connection::DecideMode(const char* data, size_t size, std::string* taken) {
  first_bytes_.append(data, size);
  const std::string prefix = AdminDesk::kPrefix;
  const size_t compared = std::min(first_bytes_.size(), prefix.size());
  if (first_bytes_.compare(0, compared, prefix, 0, compared) != 0) {
    mode_ = Mode::kProtocol;
  } else if (compared == prefix.size()) {
    // No frame starts so: its first four bytes, as a length, are far over the limit.
    mode_ = Mode::kAdmin;
    admin_ = true;
    timer_.cancel();
  } else {
    return false;
  }
  taken->swap(first_bytes_);
  first_bytes_.clear();
  return true;
}

void Connection::OnFrames(const char* data, size_t size) {
  // What the frames' answers queue on this thread is written once they are handled, rather
  // than by a flush posted behind them.
  struct Reading {
    explicit Reading(const Connection* connection) { reading_here = connection; }
    ~Reading() { reading_here = nullptr; }
  } reading(this);
  // Once a close is queued nothing more is answered, but the reading goes on until the peer
  // hangs up: closing a socket with unread bytes would reset it, and the peer could lose the
  // close before reading it.
  if (!Closing()) {
    decoder_.Feed(data, size);
    Frame frame;
    for (;;) {
      if (Closing()) break;
      const protocol::FrameDecoder::Result result = decoder_.Next(&frame);
      if (result == protocol::FrameDecoder::Result::kNeedMore) break;
      if (result == protocol::FrameDecoder::Result::kFailed) {
        Close(CloseCode::kViolation, decoder_.error_text());
        break;
      }
      last_frame_ = std::chrono::steady_clock::now();
      if (!OnFrame(frame)) break;
    }
  }
  if (flush_due_) {
    flush_due_ = false;
    Flush();
  }
}

void Connection::OnAdminBytes(const char* data, size_t size) {
  admin_line_.append(data, size);
  HandleAdminLines();
}

void Connection::HandleAdminLines() {
  if (Closing()) return;
  for (size_t end; !admin_busy_ && (end = admin_line_.find('\n')) != std::string::npos;) {
    std::string line = admin_line_.substr(0, end);
    admin_line_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    AdminAnswer answer =
        services_.admin ? services_.admin->Handle(line, loopback_, peer_)
                        : AdminAnswer{"error refused: this server has no admin line", true, {}};
    if (answer.refused) return SendLast(answer.line + "\n", "admin line refused");
    if (answer.later) return AnswerAdminLater(std::move(answer.later));
    EnqueueBytes(answer.line + "\n");
  }
  if (admin_line_.size() > AdminDesk::kMaxLine) {
    LogLine(peer_ + " admin line refused: longer than " + std::to_string(AdminDesk::kMaxLine) +
            " bytes");
    SendLast("error refused: a line over " + std::to_string(AdminDesk::kMaxLine) + " bytes\n",
             "admin line refused");
  }
}

void Connection::AnswerAdminLater(std::function<std::string()> later) {
  // A socket thread serves many clients, whose heartbeats must not wait for a long move of
  // the clock; the lines already read wait here, and no more are read, until it is done.
  admin_busy_ = true;
  asio::post(services_.workers, [self = shared_from_this(), later = std::move(later)] {
    std::string line = later();
    asio::post(self->socket_.get_executor(), [self, line = std::move(line)] {
      self->admin_busy_ = false;
      if (self->ended_flag_) return;
      self->EnqueueBytes(line + "\n");
      self->HandleAdminLines();
      if (!self->ended_flag_ && !self->admin_busy_) self->Read();
    });
  });
}

void Connection::Drop() {
  asio::post(socket_.get_executor(),
             [self = shared_from_this()] { self->End("dropped on the admin line's command"); });
}

void Connection::Wake() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->ended_flag_) return;
    self->last_frame_ = std::chrono::steady_clock::now();
    self->Flush();
    if (self->held_bytes_.empty()) return;
    std::string held;
    held.swap(self->held_bytes_);
    self->OnFrames(held.data(), held.size());
    if (!self->ended_flag_) self->Read();
  });
}

bool Connection::Closing() {
  std::lock_guard<std::mutex> lock(out_mutex_);
  return closing_;
}

bool Connection::OnFrame(Frame& frame) {
  if (auto* hello = std::get_if<protocol::Hello>(&frame.body)) {
    if (hello_done_) {
      Close(CloseCode::kViolation, "a second hello");
      return false;
    }
    OnHello(*hello);
    return hello_done_;
  }
  if (!hello_done_) {
    Close(CloseCode::kViolation,
          std::string("a ") + protocol::KindName(protocol::KindOf(frame)) + " before the hello");
    return false;
  }
  if (auto* call = std::get_if<protocol::Call>(&frame.body)) {
    OnCall(frame.cookie, std::move(*call));
  } else if (auto* join = std::get_if<protocol::Join>(&frame.body)) {
    OnJoin(frame.cookie, *join);
  } else if (auto* leave = std::get_if<protocol::Leave>(&frame.body)) {
    services_.fanout.Leave(this, leave->msg_id, leave->group);
  } else if (std::holds_alternative<protocol::Heartbeat>(frame.body)) {
    Enqueue(Frame{frame.cookie, protocol::HeartbeatAnswer{}});
  } else if (auto* close = std::get_if<protocol::Close>(&frame.body)) {
    End("the peer sent close " + std::to_string(static_cast<int>(close->code)) + ": " +
        close->text);
    return false;
  }
  return true;
}

void Connection::OnHello(const protocol::Hello& hello) {
  protocol::HelloAnswer answer;
  if (hello.min_version > protocol::kProtocolVersion ||
      hello.max_version < protocol::kProtocolVersion) {
    answer.text = "versions " + std::to_string(hello.min_version) + " to " +
                  std::to_string(hello.max_version) +
                  " are not spoken: " + std::to_string(protocol::kProtocolVersion) + " only";
    LogLine(peer_ + " hello refused: " + answer.text);
    std::string bytes;
    protocol::EncodeFrame(Frame{0, answer}, &bytes, nullptr);
    SendLast(bytes, "hello refused");
    return;
  }
  hello_done_ = true;
  heartbeat_ =
      std::chrono::milliseconds(std::clamp(hello.heartbeat_ms, kMinHeartbeatMs, kMaxHeartbeatMs));
  answer.accepted = true;
  answer.version = protocol::kProtocolVersion;
  answer.heartbeat_ms = static_cast<uint32_t>(heartbeat_.count());
  answer.text = services_.server_name;
  LogLine(peer_ + " hello from " + (hello.client.empty() ? "an unnamed client" : hello.client) +
          ", heartbeat " + std::to_string(heartbeat_.count()) + " ms");
  Enqueue(Frame{0, answer});
  timer_.cancel();
  ArmWatchdog();
}

bool Connection::CountWaiting() {
  if (waiting_.fetch_add(1) + 1 <= protocol::kMaxPendingCalls) return true;
  Close(CloseCode::kTooManyCalls,
        "more than " + std::to_string(protocol::kMaxPendingCalls) + " calls and joins waiting");
  return false;
}

void Connection::OnCall(uint32_t cookie, protocol::Call call) {
  if (!CountWaiting()) return;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (call.op == protocol::CallOp::kServiceInit) service_ = call.service;
  }
  DeskCall taken = CallDesk::Take(std::move(call));
  CallDesk::Done done = [self = shared_from_this(), cookie](const protocol::Completion& completion) {
    self->Complete(cookie, completion);
  };
  // A quick call is answered here: its answer leaves with the bytes just read, without two
  // hand-overs between threads. Anything else goes to a worker, so that this connection keeps
  // answering heartbeats while a long list is written.
  if (CallDesk::AtOnce turn = services_.desk.TryAtOnce(taken)) {
    services_.desk.Run(taken, sessions_, loopback_, peer_, std::move(done));
    return;
  }
  asio::post(services_.workers, [self = shared_from_this(), taken = std::move(taken),
                                 done = std::move(done)]() mutable {
    self->services_.desk.Run(taken, self->sessions_, self->loopback_, self->peer_,
                             std::move(done));
  });
}

void Connection::Complete(uint32_t cookie, const protocol::Completion& completion) {
  const AnswerFault fault = services_.faults.TakeAnswerFault();
  switch (fault.kind) {
    case AnswerFault::Kind::kNone:
      break;
    case AnswerFault::Kind::kDrop:
      waiting_.fetch_sub(1);
      LogLine(peer_ + " the answer of call " + std::to_string(cookie) + " dropped on command");
      return;
    case AnswerFault::Kind::kGarble: {
      protocol::Completion garbled = completion;
      if (garbled.values.empty()) garbled.values.emplace_back();
      garbled.values[0] = kGarbledResult;
      LogLine(peer_ + " the answer of call " + std::to_string(cookie) + " garbled on command");
      SendCompletion(cookie, garbled);
      return;
    }
    case AnswerFault::Kind::kDelay: {
      auto timer = std::make_shared<asio::steady_timer>(socket_.get_executor(), fault.delay);
      timer->async_wait(
          [self = shared_from_this(), timer, cookie, completion](const std::error_code& error) {
            if (!error) self->SendCompletion(cookie, completion);
          });
      return;
    }
  }
  SendCompletion(cookie, completion);
}

void Connection::SendCompletion(uint32_t cookie, const protocol::Completion& completion) {
  waiting_.fetch_sub(1);
  std::string bytes, error;
  if (!protocol::EncodeFrame(Frame{cookie, completion}, &bytes, &error)) {
    // An answer the protocol cannot carry (over 16 MiB) still ends its call, as a refusal,
    // rather than leaving the client to wait for its time-out.
    LogLine(peer_ + " cannot send an answer: " + error);
    protocol::EncodeFrame(Frame{cookie, Refused("the answer cannot be sent: " + error)}, &bytes,
                          nullptr);
  }
  EnqueueBytes(bytes);
}

void Connection::OnJoin(uint32_t cookie, const protocol::Join& join) {
  if (!CountWaiting()) return;
  const std::string reason = sessions_.CheckGroup(join.msg_id, join.group);
  if (reason.empty()) {
    services_.fanout.Join(shared_from_this(), cookie, join);
  } else {
    LogLine(peer_ + " join refused: " + reason);
    protocol::Joined refused;
    refused.reason = reason;
    Enqueue(Frame{cookie, refused});
  }
  waiting_.fetch_sub(1);
}

void Connection::SendFrame(const Frame& frame) { Enqueue(frame); }

void Connection::SendPush(const protocol::PushFrame& push) {
  protocol::PushFrame named = push;
  if (!named.fields.empty() && named.kind >= protocol::PushKind::kAccountChange) {
    std::lock_guard<std::mutex> lock(out_mutex_);
    named.fields[0] = service_;
  }
  std::string bytes, error;
  if (!protocol::EncodeFrame(Frame{0, std::move(named)}, &bytes, &error)) {
    LogLine(peer_ + " cannot send a push: " + error);
    return;
  }
  const bool stalled = std::chrono::steady_clock::now() < services_.faults.pushes_stalled_until();
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (closing_) return;
  // Behind a stalled push every later one waits too: they leave in the order they came.
  if (!stalled && held_pushes_.empty()) return QueueLocked(bytes);
  held_pushes_ += bytes;
  if (release_armed_) return;
  release_armed_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->ArmPushRelease(); });
}

void Connection::ArmPushRelease() {
  if (ended_flag_) return;
  push_timer_.expires_at(services_.faults.pushes_stalled_until());
  push_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_flag_) return;
    // A stall armed again meanwhile holds them longer.
    if (std::chrono::steady_clock::now() < self->services_.faults.pushes_stalled_until()) {
      return self->ArmPushRelease();
    }
    std::lock_guard<std::mutex> lock(self->out_mutex_);
    self->release_armed_ = false;
    std::string held;
    held.swap(self->held_pushes_);
    if (!self->closing_) self->QueueLocked(held);
  });
}

void Connection::Enqueue(const Frame& frame) {
  std::string bytes;
  std::string error;
  if (!protocol::EncodeFrame(frame, &bytes, &error)) {
    LogLine(peer_ + " cannot send a " + protocol::KindName(protocol::KindOf(frame)) + ": " + error);
    return;
  }
  EnqueueBytes(bytes);
}

void Connection::EnqueueBytes(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (closing_) return;
  QueueLocked(bytes);
}

void Connection::QueueLocked(const std::string& bytes) {
  out_ += bytes;
  if (flush_posted_) return;
  flush_posted_ = true;
  if (reading_here == this) {
    flush_due_ = true;  // OnFrames flushes on its way out
    return;
  }
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Flush(); });
}

void Connection::Close(CloseCode code, const std::string& text) {
  std::string bytes;
  // An admin line's peer reads text lines: it gets the end of the stream only.
  if (!admin_) protocol::EncodeFrame(Frame{0, protocol::Close{code, text}}, &bytes, nullptr);
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (closing_) return;
    closing_ = true;
    close_why_ = "sent close " + std::to_string(static_cast<int>(code)) + ": " + text;
    out_ += bytes;
  }
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->BoundClosing();
    self->Flush();
  });
}

void Connection::BoundClosing() {
  timer_.cancel();
  close_timer_.expires_after(kCloseBound);
  close_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (!error) self->End("the peer did not hang up within 2 s of the close");
  });
}

void Connection::Flush() {
  if (ended_flag_ || writing_) return;
  bool closing;
  std::string plain;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    flush_posted_ = false;
    // Paused, no frame is written but a close (the server stopping); Wake flushes the rest.
    // A TLS handshake's records still go.
    if (!services_.faults.paused() || admin_ || closing_) plain.swap(out_);
    closing = closing_;
  }
  if (!Wrap(&plain)) return;
  // The last frame is out: a TLS connection says it ends before the stream does.
  if (wire_out_.empty() && closing && tls_ && tls_->established() && !tls_closed_) {
    tls_closed_ = true;
    tls_->Close(&wire_out_);
  }
  writing_bytes_.swap(wire_out_);
  wire_out_.clear();
  // What the socket takes at once needs no write operation, whose completion would be handed
  // to a thread of its own; the rest waits for the socket to take it.
  if (!writing_bytes_.empty()) {
    std::error_code ignored;  // a broken socket shows in the write that follows, or the read
    writing_bytes_.erase(0, socket_.write_some(asio::buffer(writing_bytes_), ignored));
  }
  if (writing_bytes_.empty()) {
    // The last frame is out: the peer reads the end of the stream after it and hangs up.
    if (closing && !sent_end_) {
      sent_end_ = true;
      std::error_code ignored;
      socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    return;
  }
  writing_ = true;
  asio::async_write(socket_, asio::buffer(writing_bytes_),
                    [self = shared_from_this()](const std::error_code& error, size_t) {
                      self->writing_ = false;
                      self->writing_bytes_.clear();
                      if (error) {
                        self->End("write failed: " + error.message());
                        return;
                      }
                      self->Flush();
                    });
}

void Connection::End(const std::string& why) {
  if (ended_flag_) return;
  ended_flag_ = true;
  over_ = true;
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
  close_timer_.cancel();
  push_timer_.cancel();
  services_.fanout.LeaveAll(this);
  std::string reason = why;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    closing_ = true;
    // A close this side queued says best why the connection ended.
    if (!close_why_.empty()) reason = close_why_;
  }
  LogLine(peer_ + " closed: " + reason);
  ended_(id_);
}

}  // namespace okapa::simserver
