#include "net_channel.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "component_log.h"
#include "connect_pacer.h"
#include "link_wire.h"
#include "platform/xml.h"
#include "pending_calls.h"
#include "protocol/frame.h"
#include "protocol/frame_decoder.h"
#include "reconnect_backoff.h"
#include "work_queue.h"

namespace okapa::quorobj {

namespace pr = okapa::protocol;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Message-server states as the transport reports them.
constexpr int32_t kStatusConnected = 100;
constexpr int32_t kStatusDisconnected = 200;
constexpr char kClientName[] = "okapa/1.0.0";
// How often the io thread looks at heartbeats and call deadlines at most.
constexpr milliseconds kLongestTick{250};
// An answer or push up to this size may be read on the io thread (Link::DeliverQuick).
constexpr size_t kAnswerReadHere = 64 * 1024;

Push ServerStatus(const std::string& msg_id, int32_t status) {
  Push push;
  push.kind = Push::Kind::kServerStatus;
  push.msg_ids = msg_id;
  push.number = status;
  return push;
}

int32_t ToInt(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The session key a granted login's result document carries; empty in any other document.
std::string SessionKeyIn(const std::string& result) {
  static const std::string kOpen = "<SessionKey>";
  static const std::string kClose = "</SessionKey>";
  size_t start = result.find(kOpen);
  if (start == std::string::npos) return std::string();
  start += kOpen.size();
  size_t end = result.find(kClose, start);
  if (end == std::string::npos) return std::string();
  return result.substr(start, end - start);
}

// The user a login or logout request document names (its P1), and whether it is a logout;
// false for any other document. Only the head is looked at first: most calls are neither.
bool ReadSessionRequest(const std::string& request, std::string* user, bool* logout) {
  static const std::string kHead = "<Request Cmd='1' SubCmd='";
  if (request.compare(0, kHead.size(), kHead) != 0) return false;
  platform::XmlNode root;
  if (!platform::ParseXml(request, &root).ok()) return false;
  std::string sub_cmd;
  root.GetAttribute("SubCmd", &sub_cmd);
  if (sub_cmd != "3" && sub_cmd != "4") return false;
  *logout = sub_cmd == "4";
  return root.SelectSingle("Parameters/P1").GetText(user) && !user->empty();
}

// The channel's Push of a push frame; false when its fields are not its kind's.
bool ToPush(const pr::PushFrame& frame, Push* push) {
  const std::vector<std::string>& f = frame.fields;
  push->msg_id = frame.msg_id;
  push->group = frame.group;
  switch (frame.kind) {
    case pr::PushKind::kServerEvent:
      if (f.size() != 2) return false;
      push->kind = Push::Kind::kServerEvent;
      push->msg_ids = frame.msg_id;
      push->number = ToInt(f[0]);
      push->text = f[1];
      return true;
    case pr::PushKind::kInstantData:
    case pr::PushKind::kMessageData:
      if (f.size() != 1) return false;
      push->kind = frame.kind == pr::PushKind::kInstantData ? Push::Kind::kInstantData
                                                            : Push::Kind::kMessageData;
      push->text = f[0];
      return true;
    case pr::PushKind::kAccountChange:
      if (f.size() != 3) return false;
      push->kind = Push::Kind::kAccountChange;
      break;
    case pr::PushKind::kOrderListChange:
      if (f.size() != 6) return false;
      push->kind = Push::Kind::kOrderListChange;
      push->tt_list = f[3];
      push->oid_list = f[4];
      push->action_flag = ToInt(f[5]);
      break;
    case pr::PushKind::kOrderChange:
      if (f.size() != 8) return false;
      push->kind = Push::Kind::kOrderChange;
      push->tt = ToInt(f[3]);
      push->comm_id1 = f[4];
      push->comm_id2 = f[5];
      push->order_no = f[6];
      push->action_flag = ToInt(f[7]);
      break;
    default:
      return false;
  }
  push->service = f[0];
  push->acc_type = ToInt(f[1]);
  push->aid = f[2];
  return true;
}

double UniformRandom() {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

// Everything of the channel behind its interface: the socket and its io thread, the calls
// waiting for their answer, and what a reconnection restores. Fields marked (io) are touched
// by the io thread only; the rest are under mutex_.
class NetChannel::Link {
 public:
  // How a call ended.
  struct Reply {
    enum class Fate { kAnswered, kRefused, kNotSent, kUnknown };
    Fate fate = Fate::kNotSent;
    std::vector<std::string> values;  // kAnswered
    std::string reason;               // otherwise: why, for the log
    pr::Joined joined;                // a join's answer
  };
  using ReplyDone = std::function<void(const Reply&)>;
  // A logged-in session, resumed by its key after a reconnection.
  struct Session {
    std::string service;
    std::string user;
  };

  explicit Link(const ChannelAddress& address)
      : address_(address),
        work_(asio::make_work_guard(io_)),
        socket_(io_),
        resolver_(io_),
        connect_timer_(io_),
        tick_timer_(io_),
        reconnect_timer_(io_),
        backoff_(UniformRandom),
        pacer_(ConnectPacer::Shared()) {}

  ~Link() { Stop(); }

  // Starts the io thread and waits for the first connection.
  bool Start(std::string* error) {
    // A wire that cannot be made (an unreadable CA file) fails at once, not after connecting.
    if (!LinkWire::For(address_, error)) return false;
    io_thread_ = std::thread([this] { io_.run(); });
    asio::post(io_, [this] { Connect(); });
    std::unique_lock<std::mutex> lock(mutex_);
    // The connect timer ends the attempt; the extra second covers a stalled io thread only.
    bool settled =
        first_done_.wait_for(lock, milliseconds(address_.connect_ms) + std::chrono::seconds(1),
                             [this] { return first_settled_; });
    if (settled && state_ == State::kUp) return true;
    *error = settled ? first_error_ : "cannot connect to " + Where() + ": no answer in time";
    return false;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kClosed) return;
      state_ = State::kClosed;
      write_here_ = false;
    }
    if (io_thread_.joinable()) {
      asio::post(io_, [this] {
        ++generation_;
        SendNow(pr::CloseCode::kShutdown, "the client is closing");
        CloseSocket();
        connect_timer_.cancel();
        tick_timer_.cancel();
        reconnect_timer_.cancel();
        if (slot_ticket_ != 0) pacer_->Cancel(slot_ticket_);
        work_.reset();
      });
      io_thread_.join();
    }
    FailAll("the channel closed");
    if (!ca_file_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(ca_file_, ignored);
    }
  }

  bool up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::kUp;
  }

  // Sends a call; done runs on the io thread (or the calling thread when it fails before
  // being sent) once it ends. internal: part of a reconnection, sent before calls may go.
  void Submit(pr::CallOp op, const std::string& service, std::vector<std::string> args,
              const std::string& what, ReplyDone done, bool internal = false) {
    pr::Frame frame;
    frame.body = pr::Call{op, service, std::move(args)};
    SubmitFrame(std::move(frame), what, std::move(done), internal);
  }

  // Hands a completion or push to the callback thread.
  void Deliver(std::function<void()> job) { callbacks_.Post(std::move(job)); }

  // Hands over an answer or push of size bytes: at once when on the io thread, the callback
  // thread idle and the text small, as reading it then takes well under a heartbeat and
  // saves a hand-over between threads; in turn with everything else otherwise. Either way in
  // the order things came.
  void DeliverQuick(std::function<void()> job, size_t size) {
    if (size <= kAnswerReadHere && std::this_thread::get_id() == io_thread_.get_id()) {
      callbacks_.RunHereOrPost(job);
    } else {
      callbacks_.Post(std::move(job));
    }
  }

  void DeliverPush(const Push& push) {
    DeliverQuick([this, push] {
      PushHandler handler;
      {
        std::lock_guard<std::mutex> lock(push_mutex_);
        handler = push_handler_;
      }
      if (handler) handler(push);
    }, push.text.size());
  }

  void SetPushHandler(PushHandler handler) {
    std::lock_guard<std::mutex> lock(push_mutex_);
    push_handler_ = std::move(handler);
  }

  uint32_t timeout_ms() const { return address_.timeout_ms; }

  // A service initialised: it is initialised again after a reconnection.
  void NoteService(const std::string& service) {
    std::lock_guard<std::mutex> lock(mutex_);
    services_.insert(service);
  }

  // A login granted: its session is resumed after a reconnection. A logout: the server forgot
  // that user's sessions, so a resume would be refused and take the other users' down too.
  void NoteSessionResult(const std::string& service, const std::string& user, bool logout,
                         const std::string& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (logout) {
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        it = it->second.user == user ? sessions_.erase(it) : std::next(it);
      }
      return;
    }
    std::string key = SessionKeyIn(result);
    if (key.empty()) return;
    sessions_[key] = Session{service, user};
    sessions_lost_ = false;
  }

  // Writes the CA the server handed over to a file of the channel's; its path, or empty.
  std::string WriteCaFile(const std::string& pem) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ca_file_.empty()) {
      char name[64];
      std::snprintf(name, sizeof(name), "okapa-net-ca-%08x%08x.pem",
                    static_cast<unsigned>(UniformRandom() * 4294967295.0),
                    static_cast<unsigned>(UniformRandom() * 4294967295.0));
      std::error_code ec;
      std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
      if (ec) return std::string();
      ca_file_ = (dir / name).string();
    }
    std::ofstream out(ca_file_, std::ios::binary | std::ios::trunc);
    out << pem;
    out.close();
    if (!out) {
      Log()(kLogError).Write("NetChannel: cannot write the CA file [%s].", ca_file_.c_str());
      return std::string();
    }
    return ca_file_;
  }

  bool MsgConnect(const MsgServer& server) {
    bool up;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      msg_servers_[server.msg_id] = server.service;
      up = state_ == State::kUp && !sessions_lost_;
    }
    DeliverPush(ServerStatus(server.msg_id, up ? kStatusConnected : kStatusDisconnected));
    return true;
  }

  bool MsgDisconnect(const std::string& msg_id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (msg_servers_.erase(msg_id) == 0) return false;
    }
    DeliverPush(ServerStatus(msg_id, kStatusDisconnected));
    return true;
  }

  bool Join(const std::string& msg_id, const std::string& group) {
    GroupKey key{msg_id, group};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != State::kUp) return false;
      if (groups_.count(key) != 0) return true;
      groups_[key] = GroupState{};
    }
    pr::Frame frame;
    frame.body = pr::Join{msg_id, group, false, 0};
    SubmitFrame(std::move(frame), "join of " + msg_id + "/" + group,
                [this, key](const Reply& reply) { OnJoined(key, reply, false); });
    return true;
  }

  bool Leave(const std::string& msg_id, const std::string& group) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      groups_.erase(GroupKey{msg_id, group});
      if (state_ != State::kUp) return true;  // nothing to tell a server we are not on
    }
    pr::Frame frame;
    frame.body = pr::Leave{msg_id, group};
    std::string bytes;
    if (!pr::EncodeFrame(frame, &bytes, nullptr)) return false;
    Enqueue(std::move(bytes), 0);
    return true;
  }

 private:
  enum class State { kConnecting, kRecovering, kUp, kDown, kClosed };
  using GroupKey = std::pair<std::string, std::string>;
  struct GroupState {
    bool answered = false;  // its joined answer came: pushes are checked for gaps
    uint64_t last = 0;      // the last sequence seen
  };
  using Pending = PendingCalls<ReplyDone>::Entry;

  std::string Where() const { return address_.host + ":" + std::to_string(address_.port); }

  void SubmitFrame(pr::Frame frame, const std::string& what, ReplyDone done,
                   bool internal = false) {
    Reply failed;
    failed.fate = Reply::Fate::kNotSent;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      bool open = state_ == State::kUp || (internal && state_ == State::kRecovering);
      if (!open) {
        failed.reason = "not connected to " + Where();
      } else if (pending_.full()) {
        failed.reason = "65535 calls are already waiting for their answer";
      } else {
        frame.cookie =
            pending_.Add(std::move(done), what, Clock::now() + milliseconds(address_.timeout_ms));
        std::string bytes;
        std::string error;
        if (pr::EncodeFrame(frame, &bytes, &error)) {
          if (WriteHereLocked(&bytes, frame.cookie)) return;
          out_ += bytes;
          out_cookies_.push_back(frame.cookie);
          lock.unlock();
          asio::post(io_, [this] { StartWrite(); });
          return;
        }
        Pending unsent;
        pending_.Take(frame.cookie, &unsent);
        done = std::move(unsent.done);
        failed.reason = "cannot be written: " + error;
      }
    }
    Log()(kLogError).Write("NetChannel: %s failed, NOT SENT: %s.", what.c_str(),
                           failed.reason.c_str());
    done(failed);
  }

  // With mutex_ held: writes a call's frame on the calling thread when the socket is idle, which
  // spares the hand-over to the io thread. True when all of it went; otherwise *bytes keeps
  // what is left, for the io thread to write before anything else.
  bool WriteHereLocked(std::string* bytes, uint32_t cookie) {
    if (!write_here_ || writing_ || !out_.empty()) return false;
    pending_.MarkSent(cookie);
    asio::error_code ignored;  // a broken socket shows in the io thread's read or write
    const size_t written = socket_.write_some(asio::buffer(*bytes), ignored);
    if (written == bytes->size()) return true;
    bytes->erase(0, written);
    return false;
  }

  void Enqueue(std::string bytes, uint32_t cookie) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      out_ += bytes;
      if (cookie != 0) out_cookies_.push_back(cookie);
    }
    asio::post(io_, [this] { StartWrite(); });
  }

  // Ends every waiting call; why says what happened to the connection.
  void FailAll(const std::string& why) {
    std::vector<Pending> failed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failed = pending_.TakeAll();
      out_.clear();
      out_cookies_.clear();
    }
    for (Pending& pending : failed) Fail(pending, why);
  }

  static void Fail(Pending& pending, const std::string& why) {
    Reply reply;
    reply.fate = pending.sent ? Reply::Fate::kUnknown : Reply::Fate::kNotSent;
    reply.reason = why;
    Log()(kLogError).Write(
        "NetChannel: %s (frame cookie %u) failed, %s: %s.", pending.what.c_str(), pending.cookie,
        pending.sent ? "SENT WITH ITS OUTCOME UNKNOWN" : "NOT SENT", why.c_str());
    if (pending.done) pending.done(reply);
  }

  // --- io thread from here on ---

  void Connect() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kClosed) return;
      state_ = State::kConnecting;
    }
    uint64_t gen = ++generation_;
    CloseSocket();
    decoder_ = std::make_unique<pr::FrameDecoder>(pr::Peer::kServer);
    connect_timer_.expires_after(milliseconds(address_.connect_ms));
    connect_timer_.async_wait([this, gen](const asio::error_code& ec) {
      if (ec || gen != generation_) return;
      const std::string within = " within " + std::to_string(address_.connect_ms) + " ms";
      ConnectFailed(hello_sent_ ? "no hello answer from " + Where() + within
                    : wire_     ? "cannot connect to " + Where() + ": no TLS handshake" + within
                                : "cannot connect to " + Where() + ": no connection" + within);
    });
    hello_sent_ = false;
    resolver_.async_resolve(
        address_.host, std::to_string(address_.port),
        [this, gen](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
          if (gen != generation_) return;
          if (ec) return ConnectFailed("cannot connect to " + Where() + ": " + ec.message());
          asio::async_connect(
              socket_, results,
              [this, gen](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
                if (gen != generation_) return;
                if (ec) {
                  if (ec == asio::error::connection_refused) GiveBackSlot();
                  return ConnectFailed("cannot connect to " + Where() + ": " + ec.message());
                }
                OnConnected(gen);
              });
        });
  }

  void OnConnected(uint64_t gen) {
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    // A caller's write must never wait for a peer that stopped reading.
    socket_.non_blocking(true, ignored);
    std::string error;
    wire_ = LinkWire::For(address_, &error);
    if (!wire_ || !wire_->Start(&wire_out_, &error)) return WireFailed(error);
    last_received_ = Clock::now();
    StartRead(gen);
    // A TLS wire sends the hello once its handshake is done.
    if (wire_->ready()) return SendHello();
    StartWrite();
  }

  void SendHello() {
    pr::Frame hello;
    hello.body =
        pr::Hello{pr::kProtocolVersion, pr::kProtocolVersion, address_.heartbeat_ms, kClientName};
    std::string bytes;
    pr::EncodeFrame(hello, &bytes, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the hello goes before its answer: nothing else may be queued now.
      out_ = bytes + out_;
    }
    hello_sent_ = true;
    StartWrite();
  }

  // The wire failed (a refused certificate, a peer that does not speak TLS): the connection
  // fails like any other, with the wire's reason.
  void WireFailed(const std::string& why) {
    Log()(kLogError).Write("NetChannel: the connection to %s failed: %s.", Where().c_str(),
                           why.c_str());
    Lost(hello_answered_ ? "the connection broke: " + why
                         : "cannot connect to " + Where() + ": " + why,
         false);
  }

  void ConnectFailed(const std::string& why) {
    ++generation_;
    CloseSocket();
    connect_timer_.cancel();
    bool first;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kClosed) return;
      first = !first_settled_;
      state_ = State::kDown;
      out_.clear();
      out_cookies_.clear();
      if (first) {
        first_settled_ = true;
        first_error_ = why;
      }
    }
    FailAll(why);
    if (first) {
      first_done_.notify_all();
      return;  // Open gives up; there is no channel to reconnect
    }
    Log()(kLogError).Write("NetChannel: reconnection to %s failed: %s.", Where().c_str(),
                           why.c_str());
    ScheduleReconnect();
  }

  void ScheduleReconnect() {
    milliseconds wait = backoff_.Next();
    reconnect_timer_.expires_after(wait);
    uint64_t gen = generation_;
    reconnect_timer_.async_wait([this, gen](const asio::error_code& ec) {
      if (!ec && gen == generation_) AwaitSlot(gen);
    });
  }

  // After its backoff, an attempt waits for its turn among every channel of the process.
  void AwaitSlot(uint64_t gen) {
    slot_ticket_ = pacer_->Ask([this, gen](uint64_t slot) {
      asio::post(io_, [this, gen, slot] { OnSlot(gen, slot); });
    });
    LookForSlot(gen);
  }

  // Waits on the reconnect timer until the turn is due, then asks the pacer again: a slot
  // freed by time is handed out only when somebody asks.
  void LookForSlot(uint64_t gen) {
    std::optional<Clock::time_point> turn = pacer_->Poll(slot_ticket_);
    if (!turn) return;  // the slot is on its way
    reconnect_timer_.expires_at(*turn);
    reconnect_timer_.async_wait([this, gen](const asio::error_code& ec) {
      if (!ec && gen == generation_) LookForSlot(gen);
    });
  }

  void OnSlot(uint64_t gen, uint64_t slot) {
    if (gen != generation_) return pacer_->GiveBack(slot);  // closed meanwhile
    reconnect_timer_.cancel();
    slot_ticket_ = 0;
    slot_ = slot;
    Connect();
  }

  // The attempt reached no server: it does not count against the others.
  void GiveBackSlot() {
    if (slot_ != 0) pacer_->GiveBack(slot_);
    slot_ = 0;
  }

  void StartRead(uint64_t gen) {
    socket_.async_read_some(
        asio::buffer(read_buffer_), [this, gen](const asio::error_code& ec, size_t size) {
          if (gen != generation_) return;
          if (ec) {
            return Lost(ec == asio::error::eof ? "the server closed the connection"
                                               : "the connection broke: " + ec.message(),
                        false);
          }
          last_received_ = Clock::now();
          const bool was_ready = wire_->ready();
          std::string plain, error;
          if (!wire_->Receive(read_buffer_.data(), size, &wire_out_, &plain, &error)) {
            return WireFailed(error);
          }
          if (!was_ready && wire_->ready()) {
            SendHello();
          } else if (!wire_out_.empty()) {
            StartWrite();
          }
          if (gen != generation_) return;
          decoder_->Feed(plain.data(), plain.size());
          if (ReadFrames(gen)) StartRead(gen);
        });
  }

  // Handles every whole frame received; false once the connection is gone.
  bool ReadFrames(uint64_t gen) {
    pr::Frame frame;
    for (;;) {
      switch (decoder_->Next(&frame)) {
        case pr::FrameDecoder::Result::kNeedMore:
          return true;
        case pr::FrameDecoder::Result::kFailed:
          Violation(decoder_->error_text());
          return false;
        case pr::FrameDecoder::Result::kFrame:
          Handle(frame);
          if (gen != generation_) return false;
          break;
      }
    }
  }

  void Handle(pr::Frame& frame) {
    if (auto* answer = std::get_if<pr::HelloAnswer>(&frame.body)) return OnHelloAnswer(*answer);
    if (!hello_answered_)
      return Violation(std::string("a ") + pr::KindName(pr::KindOf(frame)) +
                       " frame before the hello answer");
    if (auto* completion = std::get_if<pr::Completion>(&frame.body)) {
      Reply reply;
      reply.fate = completion->status == pr::CallStatus::kAnswered ? Reply::Fate::kAnswered
                                                                   : Reply::Fate::kRefused;
      if (reply.fate == Reply::Fate::kRefused) {
        reply.reason = completion->values.empty() ? std::string() : completion->values[0];
      } else {
        reply.values = std::move(completion->values);
      }
      return Answer(frame.cookie, reply);
    }
    if (auto* joined = std::get_if<pr::Joined>(&frame.body)) {
      Reply reply;
      reply.fate = joined->accepted ? Reply::Fate::kAnswered : Reply::Fate::kRefused;
      reply.reason = joined->reason;
      reply.joined = *joined;
      return Answer(frame.cookie, reply);
    }
    if (auto* push = std::get_if<pr::PushFrame>(&frame.body)) return OnPush(*push);
    if (auto* close = std::get_if<pr::Close>(&frame.body)) {
      return Lost("the server closed the connection (close " +
                      std::to_string(static_cast<int>(close->code)) + ": " + close->text + ")",
                  false);
    }
    // A heartbeat answer: that a frame came is all it says.
  }

  void OnHelloAnswer(const pr::HelloAnswer& answer) {
    if (hello_answered_) return Violation("a second hello answer");
    if (!answer.accepted) return ConnectFailed("the server refused the hello: " + answer.text);
    if (answer.version != pr::kProtocolVersion || answer.heartbeat_ms == 0) {
      return Violation("a hello answer with version " + std::to_string(answer.version) +
                       " and heartbeat " + std::to_string(answer.heartbeat_ms));
    }
    hello_answered_ = true;
    connect_timer_.cancel();
    heartbeat_ = milliseconds(answer.heartbeat_ms);
    last_heartbeat_ = Clock::now();
    StartTick(generation_);
    bool first;
    std::map<std::string, Session> sessions;
    std::set<std::string> services;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A channel closing meanwhile stays closed: nothing may be sent on it any more.
      if (state_ == State::kClosed) return;
      first = !first_settled_;
      sessions = sessions_;
      services = services_;
      state_ = first ? State::kUp : State::kRecovering;
      first_settled_ = true;
      // Frames in the clear go from the callers' threads; TLS records only from this one,
      // which owns the session.
      write_here_ = !address_.tls;
    }
    if (first) {
      first_done_.notify_all();
      return;
    }
    Log()(kLogInfo).Write("NetChannel: connected again to %s.", Where().c_str());
    Recover(services, sessions);
  }

  // After a reconnection: the services again, then every session resumed, then the groups.
  void Recover(const std::set<std::string>& services,
               const std::map<std::string, Session>& sessions) {
    for (const std::string& service : services) {
      Submit(
          pr::CallOp::kServiceInit, service, {}, "service init of " + service, [](const Reply&) {},
          true);
    }
    auto left = std::make_shared<size_t>(sessions.size());
    auto refused = std::make_shared<bool>(false);
    uint64_t gen = generation_;
    if (sessions.empty()) return Recovered(gen, false);
    for (const auto& session : sessions) {
      std::string key = session.first;
      Submit(
          pr::CallOp::kResume, session.second.service, {key}, "resume of a session",
          [this, key, left, refused, gen](const Reply& reply) {
            if (reply.fate != Reply::Fate::kAnswered) {
              *refused = true;
              Log()(kLogError).Write(
                  "NetChannel: the server did not resume a session (%s): its message "
                  "servers stay disconnected and calls fail until the customer logs in "
                  "again.",
                  reply.reason.c_str());
              if (reply.fate == Reply::Fate::kRefused) {
                std::lock_guard<std::mutex> lock(mutex_);
                sessions_.erase(key);
              }
            }
            if (--*left == 0 && gen == generation_) Recovered(gen, *refused);
          },
          true);
    }
  }

  void Recovered(uint64_t gen, bool sessions_refused) {
    std::vector<std::pair<GroupKey, uint64_t>> groups;
    std::vector<std::string> servers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (gen != generation_ || state_ != State::kRecovering) return;
      state_ = State::kUp;
      sessions_lost_ = sessions_refused;
      // Refused: the customer logs in again and joins afresh, from the groups' present.
      if (sessions_refused) groups_.clear();
      if (!sessions_refused) {
        for (auto& group : groups_) {
          group.second.answered = false;
          groups.emplace_back(group.first, group.second.last);
        }
        for (const auto& server : msg_servers_) servers.push_back(server.first);
      }
    }
    backoff_.Reset();
    for (const auto& group : groups) {
      pr::Frame frame;
      frame.body = pr::Join{group.first.first, group.first.second, true, group.second};
      GroupKey key = group.first;
      SubmitFrame(std::move(frame), "join of " + key.first + "/" + key.second,
                  [this, key](const Reply& reply) { OnJoined(key, reply, true); });
    }
    for (const std::string& server : servers) DeliverPush(ServerStatus(server, kStatusConnected));
  }

  void OnJoined(const GroupKey& key, const Reply& reply, bool replay) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(key);
    if (it == groups_.end()) return;  // left meanwhile
    if (reply.fate != Reply::Fate::kAnswered) {
      if (reply.fate == Reply::Fate::kRefused) {
        Log()(kLogError).Write("NetChannel: the server refused the join of %s/%s: %s.",
                               key.first.c_str(), key.second.c_str(), reply.reason.c_str());
        groups_.erase(it);
      }
      return;
    }
    it->second.answered = true;
    // A first join starts from the group's present; a replay goes on from what was seen.
    if (!replay) it->second.last = reply.joined.last_sequence;
  }

  void OnPush(const pr::PushFrame& frame) {
    std::string gap;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = groups_.find(GroupKey{frame.msg_id, frame.group});
      if (it == groups_.end()) return;  // a group left while its pushes were on their way
      GroupState& group = it->second;
      if (frame.sequence <= group.last) return;  // seen before the connection was lost
      if (group.answered && frame.sequence != group.last + 1) {
        gap = "a push of " + frame.msg_id + "/" + frame.group + " with sequence " +
              std::to_string(frame.sequence) + " after " + std::to_string(group.last);
      } else {
        group.last = frame.sequence;
      }
    }
    // The replay after the reconnection fills the gap.
    if (!gap.empty()) return Violation(gap);
    Push push;
    if (!ToPush(frame, &push)) return Violation("a push whose fields are not its kind's");
    DeliverPush(push);
  }

  void Answer(uint32_t cookie, const Reply& reply) {
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A call that failed or timed out is no longer waited for: its late answer is dropped.
      if (!pending_.Take(cookie, &pending)) return;
    }
    if (reply.fate == Reply::Fate::kRefused) {
      Log()(kLogError).Write(
          "NetChannel: the server refused %s (frame cookie %u), which did not run: %s.",
          pending.what.c_str(), cookie, reply.reason.c_str());
    }
    if (pending.done) pending.done(reply);
  }

  // Writes what the wire has for the socket, with the frames queued once the hello is out.
  void StartWrite() {
    if (!wire_) return;
    std::string plain;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (writing_) return;
      if (hello_sent_) {
        plain.swap(out_);
        for (uint32_t cookie : out_cookies_) pending_.MarkSent(cookie);
        out_cookies_.clear();
      }
      if (plain.empty() && wire_out_.empty()) return;
      // Taken with the bytes: no caller writes until these are out, or frames would cross.
      writing_ = true;
    }
    std::string error;
    if (!plain.empty() && !wire_->Send(plain, &wire_out_, &error)) {
      return Lost("cannot write to the server: " + error, false);
    }
    auto bytes = std::make_shared<std::string>();
    bytes->swap(wire_out_);
    uint64_t gen = generation_;
    // The handler holds the bytes: a write aborted by a closed socket may still read them.
    asio::async_write(socket_, asio::buffer(*bytes),
                      [this, gen, bytes](const asio::error_code& ec, size_t) {
                        if (gen != generation_) return;  // CloseSocket reset writing_
                        {
                          std::lock_guard<std::mutex> lock(mutex_);
                          writing_ = false;
                        }
                        if (ec) return Lost("cannot write to the server: " + ec.message(), false);
                        StartWrite();
                      });
  }

  // Writes a frame at once without waiting, for a close before the socket goes: a peer that
  // stopped reading must not hold the io thread.
  void SendNow(pr::CloseCode code, const std::string& text) {
    if (!socket_.is_open() || !hello_sent_ || !wire_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      write_here_ = false;
    }
    pr::Frame frame;
    frame.body = pr::Close{code, text.substr(0, 1000)};
    std::string plain, bytes, ignored;
    if (!pr::EncodeFrame(frame, &plain, nullptr)) return;
    if (!wire_->Send(plain, &bytes, &ignored)) return;
    wire_->Close(&bytes);
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    if (!ec) socket_.write_some(asio::buffer(bytes), ec);
  }

  void CloseSocket() {
    {
      // No caller writes on a socket that is closing, nor on the next connection's before
      // its hello is answered.
      std::lock_guard<std::mutex> lock(mutex_);
      write_here_ = false;
      writing_ = false;
    }
    asio::error_code ignored;
    resolver_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    hello_answered_ = false;
    wire_.reset();
    wire_out_.clear();
  }

  void Violation(const std::string& what) {
    Log()(kLogError).Write("NetChannel: the server broke the protocol: %s.", what.c_str());
    Lost("the server broke the protocol: " + what, true, pr::CloseCode::kViolation);
  }

  // The connection is gone: every waiting call fails, the message servers are reported
  // disconnected, and a reconnection is scheduled.
  void Lost(const std::string& why, bool tell, pr::CloseCode code = pr::CloseCode::kShutdown) {
    bool was_connecting;
    std::vector<std::string> servers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kClosed || state_ == State::kDown) return;
      was_connecting = state_ == State::kConnecting;
      if (state_ == State::kUp && !sessions_lost_) {
        for (const auto& server : msg_servers_) servers.push_back(server.first);
      }
    }
    if (was_connecting) return ConnectFailed(why);
    if (tell) SendNow(code, why);
    ++generation_;
    CloseSocket();
    tick_timer_.cancel();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kClosed) return;
      state_ = State::kDown;
    }
    Log()(kLogError).Write("NetChannel: lost the connection to %s: %s.", Where().c_str(),
                           why.c_str());
    FailAll("the connection was lost (" + why + ")");
    for (const std::string& server : servers) {
      DeliverPush(ServerStatus(server, kStatusDisconnected));
    }
    ScheduleReconnect();
  }

  void StartTick(uint64_t gen) {
    tick_timer_.expires_after(std::min(heartbeat_, kLongestTick));
    tick_timer_.async_wait([this, gen](const asio::error_code& ec) {
      if (ec || gen != generation_) return;
      Tick();
      if (gen == generation_) StartTick(gen);
    });
  }

  void Tick() {
    Clock::time_point now = Clock::now();
    if (now - last_received_ > 3 * heartbeat_) {
      return Lost("nothing came from the server for 3 heartbeat intervals (" +
                      std::to_string(3 * heartbeat_.count()) + " ms)",
                  true, pr::CloseCode::kHeartbeatMissed);
    }
    if (now - last_heartbeat_ >= heartbeat_) {
      last_heartbeat_ = now;
      pr::Frame frame;
      frame.cookie = ++heartbeat_cookie_;
      frame.body = pr::Heartbeat{};
      std::string bytes;
      pr::EncodeFrame(frame, &bytes, nullptr);
      Enqueue(std::move(bytes), 0);
    }
    std::vector<Pending> expired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      expired = pending_.TakeExpired(now);
    }
    for (Pending& pending : expired) {
      Fail(pending, "no answer within " + std::to_string(address_.timeout_ms) + " ms");
    }
  }

  const ChannelAddress address_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::socket socket_;               // (io)
  asio::ip::tcp::resolver resolver_;           // (io)
  asio::steady_timer connect_timer_;           // (io)
  asio::steady_timer tick_timer_;              // (io)
  asio::steady_timer reconnect_timer_;         // (io)
  ReconnectBackoff backoff_;                   // (io)
  const std::shared_ptr<ConnectPacer> pacer_;
  uint64_t slot_ticket_ = 0;                   // (io) waiting for a slot to reconnect
  uint64_t slot_ = 0;                          // (io) the slot of the attempt on its way
  std::unique_ptr<pr::FrameDecoder> decoder_;  // (io)
  std::unique_ptr<LinkWire> wire_;             // (io) the connection's; none between them
  std::string wire_out_;                       // (io) bytes for the socket, not yet written
  std::array<char, 65536> read_buffer_;        // (io)
  bool hello_sent_ = false;                    // (io)
  bool hello_answered_ = false;                // (io)
  // (io) Bumped whenever a connection ends: a handler of an older connection does nothing.
  uint64_t generation_ = 0;
  milliseconds heartbeat_{1000};      // (io)
  Clock::time_point last_received_;   // (io)
  Clock::time_point last_heartbeat_;  // (io)
  uint32_t heartbeat_cookie_ = 0;     // (io)

  mutable std::mutex mutex_;
  std::condition_variable first_done_;
  bool first_settled_ = false;
  std::string first_error_;
  State state_ = State::kConnecting;
  PendingCalls<ReplyDone> pending_;
  std::string out_;                    // bytes waiting for the writer
  std::vector<uint32_t> out_cookies_;  // the calls among them
  bool writing_ = false;     // the io thread writes: the socket is its own until then
  bool write_here_ = false;  // callers may write frames themselves (connected in the clear)
  std::set<std::string> services_;
  std::map<std::string, Session> sessions_;  // by session key
  bool sessions_lost_ = false;  // a resume was refused: message servers stay disconnected
  std::map<GroupKey, GroupState> groups_;
  std::map<std::string, std::string> msg_servers_;  // MsgID -> service
  std::string ca_file_;

  std::mutex push_mutex_;
  PushHandler push_handler_;

  WorkQueue callbacks_;
  std::thread io_thread_;
};

NetChannel::NetChannel(const ChannelAddress& address) : link_(std::make_unique<Link>(address)) {}

NetChannel::~NetChannel() { link_->Stop(); }

std::shared_ptr<NetChannel> NetChannel::Open(const ChannelAddress& address, std::string* error) {
  std::shared_ptr<NetChannel> channel(new NetChannel(address));
  if (!channel->link_->Start(error)) return nullptr;
  return channel;
}

bool NetChannel::connected() const { return link_->up(); }

bool NetChannel::InitService(const std::string& service, ServiceDone done) {
  Link* link = link_.get();
  link->Submit(pr::CallOp::kServiceInit, service, {}, "service init of " + service,
               [link, service, done = std::move(done)](const Link::Reply& reply) {
                 ServiceReply answer;
                 if (reply.fate == Link::Reply::Fate::kAnswered && reply.values.size() == 5) {
                   answer.result = reply.values[0];
                   answer.ok = reply.values[1] == "1";
                   answer.config = reply.values[2];
                   answer.web_host = reply.values[3];
                   if (!reply.values[4].empty())
                     answer.test_ca_file = link->WriteCaFile(reply.values[4]);
                   if (answer.ok) link->NoteService(service);
                 }
                 link->Deliver([done, answer] { done(answer); });
               });
  return true;
}

bool NetChannel::Call(const std::string& service, const std::string& request, CallDone done) {
  Link* link = link_.get();
  std::string user;
  bool logout = false;
  bool session_call = ReadSessionRequest(request, &user, &logout);
  link->Submit(pr::CallOp::kRequest, service, {request}, "a call of " + service,
               [link, service, session_call, user, logout,
                done = std::move(done)](const Link::Reply& reply) {
                 bool answered =
                     reply.fate == Link::Reply::Fate::kAnswered && reply.values.size() == 1;
                 std::string result = answered ? reply.values[0] : std::string();
                 if (answered && session_call) {
                   link->NoteSessionResult(service, user, logout, result);
                 }
                 const size_t size = result.size();
                 link->DeliverQuick(
                     [done, answered, result = std::move(result)] { done(answered, result); },
                     size);
               });
  return true;
}

namespace {

// Waits for the answer of one synchronous call.
class SyncAnswer {
 public:
  void Set(std::vector<std::string> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(values);
    done_ = true;
    cv_.notify_all();
  }
  // The answer's values; empty when it failed or did not come within bound.
  std::vector<std::string> Wait(milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, bound, [this] { return done_; });
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::vector<std::string> values_;
};

}  // namespace

std::string NetChannel::SingleStockQuota(const std::string& service, const std::string& account,
                                         const std::string& stock) {
  auto answer = std::make_shared<SyncAnswer>();
  link_->Submit(pr::CallOp::kStockQuota, service, {account, stock}, "a stock quota call",
                [answer](const Link::Reply& reply) {
                  answer->Set(reply.fate == Link::Reply::Fate::kAnswered
                                  ? reply.values
                                  : std::vector<std::string>());
                });
  std::vector<std::string> values = answer->Wait(milliseconds(link_->timeout_ms()));
  return values.size() == 1 ? values[0] : std::string();
}

int64_t NetChannel::ServerTime() {
  auto answer = std::make_shared<SyncAnswer>();
  link_->Submit(
      pr::CallOp::kServerTime, "", {}, "a server time call", [answer](const Link::Reply& reply) {
        answer->Set(reply.fate == Link::Reply::Fate::kAnswered ? reply.values
                                                               : std::vector<std::string>());
      });
  std::vector<std::string> values = answer->Wait(milliseconds(link_->timeout_ms()));
  return values.size() == 1 ? std::strtoll(values[0].c_str(), nullptr, 10) : 0;
}

bool NetChannel::MsgConnect(const MsgServer& server) {
  if (server.msg_id.empty()) return false;
  return link_->MsgConnect(server);
}

bool NetChannel::MsgJoin(const std::string& msg_id, const std::string& group) {
  return link_->Join(msg_id, group);
}

bool NetChannel::MsgLeave(const std::string& msg_id, const std::string& group) {
  return link_->Leave(msg_id, group);
}

bool NetChannel::MsgDisconnect(const std::string& msg_id) { return link_->MsgDisconnect(msg_id); }

void NetChannel::SetPushHandler(PushHandler handler) { link_->SetPushHandler(std::move(handler)); }

}  // namespace okapa::quorobj
