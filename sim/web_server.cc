/*
 * Serves HTTP/1.x GET requests for the simulator over plain TCP or TLS. Start builds an Impl that
 * owns the listener, the optional TlsServer and the handler. Run starts one acceptor thread, which
 * hands each accepted socket to a thread of its own running Serve. Serve loops per connection:
 * ReadHead collects a head, ParseHead turns it into a WebRequest or a refusal status, SkipBody
 * drops any body, the handler runs, and Reply writes the serialized response. Every blocking read
 * and write waits at most kSliceMs, so each loop notices stopping_ soon after the destructor sets
 * it, while the StopSignal wakes handlers that block.
 */
#include "sim/web_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include "platform/socket.h"
#include "platform/tls_server.h"

namespace okapa::sim {

using platform::ByteStream;
using platform::IoOutcome;
using platform::Status;
using Clock = std::chrono::steady_clock;

namespace {

// Every wait is this short, so that a stopping server is noticed within it.
constexpr int kSliceMs = 50;
// A keep-alive connection that sends nothing for this long is closed.
constexpr auto kIdleLimit = std::chrono::seconds(60);
// A client that takes no reply bytes for this long is dropped.
constexpr auto kSendStallLimit = std::chrono::seconds(30);
// How long a refused request's remaining bytes are read before the connection closes.
constexpr auto kLingerLimit = std::chrono::seconds(2);

// Bytes are passed to tolower as unsigned char, so a high byte never reaches it as a negative
// value.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips only blanks and tabs; an all-blank text gives an empty string.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte and '+' a blank; a '%' without two hexadecimal digits stays as it is.
std::string Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The '+' rule looks only at the raw text, so "%2B" decodes to '+' and not to a blank.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// True when the comma-separated header value lists token (ignoring case).
bool HasToken(const std::string& value, const std::string& token) {
  size_t start = 0;
  // Splits on every comma, including a trailing one, so "close," tests "close" and then "". An
  // empty value yields a single empty piece, which matches no token.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (EqualsIgnoringCase(Trim(value.substr(start, comma - start)), token)) return true;
    start = comma + 1;
  }
  return false;
}

// Any unlisted code gets the generic "Status"; Serialize uses this for every code from 100 to 999.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

// Header text is flattened so that a CR or LF in a handler's name or value cannot end the header
// line early.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

bool IsFramingHeader(const std::string& name) {
  return EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Connection") ||
         EqualsIgnoringCase(name, "Transfer-Encoding");
}

std::string Serialize(const WebResponse& response, bool keep_alive, bool http10) {
  // A status outside 100-999 would not fit the three-digit status line, so it is sent as 500.
  const int status = response.status >= 100 && response.status <= 999 ? response.status : 500;
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  for (const auto& header : response.headers) {
    // Framing headers from the handler are dropped. The server writes Content-Length itself and
    // writes Connection only as decided below.
    if (IsFramingHeader(header.first)) continue;
    out += OneLine(header.first) + ": " + OneLine(header.second) + "\r\n";
  }
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // HTTP/1.1 stays open by default, so only closing needs saying there. A 1.0 client must be told
  // keep-alive for the connection to stay open. The status line says HTTP/1.1 either way.
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  out += response.body;
  return out;
}

// Builds the short plain-text error body. A 405 also lists GET in Allow, since that is the only
// method ParseHead accepts.
WebResponse Refusal(int status) {
  WebResponse response;
  response.status = status;
  response.body = std::to_string(status) + " " + ReasonPhrase(status) + "\n";
  if (status == 405) response.headers.emplace_back("Allow", "GET");
  return response;
}

// The request head (request line and headers) as the connection read it.
struct ParsedHead {
  WebRequest request;
  bool http10 = false;
  // The declared body length, already checked against kMaxBodyBytes; 0 when the header is absent.
  size_t content_length = 0;
  int refusal = 0;  // a status to answer instead of calling the handler; the connection closes
};

// Reads "METHOD TARGET HTTP/1.x" and the header lines.
ParsedHead ParseHead(const std::string& head) {
  ParsedHead parsed;
  WebRequest& request = parsed.request;
  // A head with no newline is treated as a bare request line; substr with npos takes all of it.
  size_t line_end = head.find('\n');
  std::string line = head.substr(0, line_end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t first_space = line.find(' ');
  const size_t second_space =
      first_space == std::string::npos ? std::string::npos : line.find(' ', first_space + 1);
  // Exactly two spaces are required, so a target containing a blank, or a line with no version, is
  // refused with 400.
  if (second_space == std::string::npos || line.find(' ', second_space + 1) != std::string::npos) {
    parsed.refusal = 400;
    return parsed;
  }
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string version = line.substr(second_space + 1);
  // Any other eight-character "HTTP/1.x" is served as 1.1. Other HTTP versions get 505 and
  // anything else gets 400. Example: "HTTP/2.0" gives 505.
  if (version == "HTTP/1.0") {
    parsed.http10 = true;
  } else if (version.compare(0, 7, "HTTP/1.") != 0 || version.size() != 8) {
    parsed.refusal = version.compare(0, 5, "HTTP/") == 0 ? 505 : 400;
    return parsed;
  }

  // Each pass takes the line after line_end. The empty line that ends the head stops the loop; a
  // head without one is read to its end.
  while (line_end != std::string::npos && line_end + 1 < head.size()) {
    const size_t start = line_end + 1;
    line_end = head.find('\n', start);
    line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const size_t colon = line.find(':');
    // No name, a blank inside the name, or a folded continuation line: not a header.
    if (colon == 0 || colon == std::string::npos || line.find_first_of(" \t") < colon) {
      parsed.refusal = 400;
      return parsed;
    }
    // Values are trimmed of blanks and tabs. Duplicate names are all kept, and Header returns the
    // first.
    request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }

  // The method is checked only after the headers parse, so a malformed header gets 400 before a
  // wrong method can get 405.
  if (request.method != "GET") {
    parsed.refusal = 405;
    return parsed;
  }
  std::string target = request.target;
  // An absolute target (as sent to proxies) names the path after the authority.
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = scheme;
    if (Lower(target.substr(0, prefix.size())) == prefix) {
      const size_t slash = target.find('/', prefix.size());
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
  }
  if (target.empty() || target[0] != '/') {
    parsed.refusal = 400;
    return parsed;
  }
  // The query is everything after the first '?', still encoded; Param decodes it pair by pair.
  const size_t question = target.find('?');
  request.path = target.substr(0, question);
  request.query = question == std::string::npos ? std::string() : target.substr(question + 1);

  // Any Transfer-Encoding is refused with 501, because bodies are framed only by Content-Length.
  if (!request.Header("Transfer-Encoding").empty()) {
    parsed.refusal = 501;
    return parsed;
  }
  const std::string length = request.Header("Content-Length");
  if (!length.empty()) {
    // A limit of 18 digits keeps stoull in range, and allowing only digits means signs or blanks
    // get 400.
    if (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos) {
      parsed.refusal = 400;
      return parsed;
    }
    parsed.content_length = static_cast<size_t>(std::stoull(length));
    // A body that is too large gets 413, and the refusal closes the connection, so that body is
    // never parsed as a next request.
    if (parsed.content_length > WebServer::kMaxBodyBytes) parsed.refusal = 413;
  }
  return parsed;
}

// Where the head ends: just past the first empty line (CRLF or bare LF line ends), or npos.
size_t HeadEnd(const std::string& buffer) {
  // Line ends may be mixed: LF LF and LF CR LF both end the head. Example: for "GET /
  // HTTP/1.1\r\n\r\n" the first LF is at 15, CR LF follow it, and the function returns 18, the
  // whole text.
  for (size_t i = buffer.find('\n'); i != std::string::npos; i = buffer.find('\n', i + 1)) {
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return i + 2;
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  return std::string::npos;
}

}  // namespace

// ---- StopSignal ------------------------------------------------------------------------

struct StopSignal::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool raised = false;
};

StopSignal::StopSignal() : state_(std::make_unique<State>()) {}
StopSignal::~StopSignal() = default;

bool StopSignal::WaitUntil(const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // ready() is evaluated under the mutex, so a Notify that takes the same mutex cannot slip
  // between a false check and the wait.
  state_->changed.wait(lock, [&] { return state_->raised || ready(); });
  // If the signal is raised while ready() already holds, the call still returns true, so a wait
  // that succeeded is not taken for a stop.
  return !state_->raised || ready();
}

bool StopSignal::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Returns true as soon as the signal is raised and false when limit passes first.
  return state_->changed.wait_for(lock, limit, [&] { return state_->raised; });
}

void StopSignal::Notify() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Notifying under the lock means a waiter that has just found ready() false is already waiting,
  // so the wake is not lost.
  state_->changed.notify_all();
}

void StopSignal::Raise() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->raised = true;
  state_->changed.notify_all();
}

bool StopSignal::raised() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->raised;
}

// ---- WebRequest ------------------------------------------------------------------------

std::string WebRequest::Header(const std::string& name) const {
  for (const auto& header : headers) {
    if (EqualsIgnoringCase(header.first, name)) return header.second;
  }
  return std::string();
}

// Walks the '&'-separated pairs. A name with no '=' matches with an empty value, and names are
// decoded before comparing, so "a%20b=c" matches "a b".
std::string WebRequest::Param(const std::string& name) const {
  size_t start = 0;
  while (start < query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    const std::string pair = query.substr(start, amp - start);
    const size_t equals = pair.find('=');
    if (EqualsIgnoringCase(Decode(pair.substr(0, equals)), name)) {
      return equals == std::string::npos ? std::string() : Decode(pair.substr(equals + 1));
    }
    start = amp + 1;
  }
  return std::string();
}

// ---- WebServer -------------------------------------------------------------------------

class WebServer::Impl {
 public:
  Impl(WebHandler handler, std::unique_ptr<platform::TcpListener> listener,
       std::unique_ptr<platform::TlsServer> tls, std::string host)
      : handler_(std::move(handler)),
        listener_(std::move(listener)),
        tls_(std::move(tls)),
        host_(std::move(host)) {}

  // The order matters. stopping_ and the signal end every loop and wake blocked handlers, the
  // acceptor is joined before the listener is released, and connection threads are joined last.
  // wake lives until the destructor ends.
  ~Impl() {
    stopping_ = true;
    stop_.Raise();
    // A connection of our own ends the acceptor's wait at once instead of at the end of its
    // slice; if it cannot be made, the slice ends the wait.
    Status ignored;
    std::unique_ptr<platform::TcpConnection> wake =
        platform::TcpConnection::ConnectLoopback(listener_->port(), kSliceMs, &ignored);
    if (acceptor_.joinable()) acceptor_.join();
    listener_.reset();
    std::lock_guard<std::mutex> lock(connections_mutex_);
    // The acceptor has already been joined, so no thread can be added while these are joined.
    for (auto& connection : connections_) connection->thread.join();
  }

  void Run() {
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  uint16_t port() const { return listener_->port(); }
  const std::string& host() const { return host_; }
  bool tls() const { return tls_ != nullptr; }
  // no_file_ is an empty member so that a reference can still be returned without TLS.
  const std::string& ca_file() const { return tls_ ? tls_->CaFile() : no_file_; }
  StopSignal& stop() { return stop_; }

 private:
  struct Connection {
    std::thread thread;
    // Set by the connection thread as its last step, after Serve returns, so joining a thread that
    // is done does not block for long.
    std::atomic<bool> done{false};
  };

  void AcceptLoop() {
    while (!stopping_) {
      Status error;
      // Accept waits at most one slice, and finished threads are reaped after every slice, whether
      // or not a connection arrived.
      std::unique_ptr<platform::TcpConnection> accepted = listener_->Accept(kSliceMs, &error);
      ReapFinished();
      if (stopping_) break;
      if (!accepted) {
        // A broken listener (say, out of descriptors) is tried again a slice later rather
        // than in a busy loop.
        if (!error.ok()) stop_.WaitFor(std::chrono::milliseconds(kSliceMs));
        continue;
      }
      auto connection = std::make_unique<Connection>();
      Connection* raw = connection.get();
      std::lock_guard<std::mutex> lock(connections_mutex_);
      // The thread is started and stored under connections_mutex_, the same lock that ReapFinished
      // and the destructor take over the list.
      raw->thread = std::thread([this, raw, socket = std::move(accepted)]() mutable {
        // Nothing may leave the thread: an allocation that fails ends this connection only.
        try {
          Serve(std::move(socket));
        } catch (...) {
        }
        raw->done = true;
      });
      connections_.push_back(std::move(connection));
    }
  }

  void ReapFinished() {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Serve(std::unique_ptr<platform::TcpConnection> socket) {
    std::unique_ptr<ByteStream> stream;
    // A failed TLS handshake ends the connection before any request is read.
    if (tls_) {
      Status error;
      stream = tls_->Wrap(std::move(socket), &error);
      if (!stream) return;
    } else {
      stream = std::move(socket);
    }
    std::string buffer;
    while (!stopping_) {
      size_t head_end = 0;
      // ReadHead leaves any bytes past the head in buffer. Once the head is erased, those bytes
      // are the body or the next pipelined request.
      if (!ReadHead(stream.get(), &buffer, &head_end)) return;
      // A head_end of 0 means the head exceeded kMaxHeadBytes. It is answered with 431 before the
      // version is known, so the refusal is framed as 1.1.
      if (head_end == 0) {
        RefuseAndClose(stream.get(), 431, false);
        return;
      }
      ParsedHead parsed = ParseHead(buffer.substr(0, head_end));
      buffer.erase(0, head_end);
      if (parsed.refusal != 0) {
        RefuseAndClose(stream.get(), parsed.refusal, parsed.http10);
        return;
      }
      if (!SkipBody(stream.get(), &buffer, parsed.content_length)) return;
      const std::string connection = parsed.request.Header("Connection");
      const bool keep_alive =
          parsed.http10 ? HasToken(connection, "keep-alive") : !HasToken(connection, "close");
      parsed.request.stop = &stop_;
      WebResponse response = Handle(parsed.request);
      // If stopping begins during the handler, the reply is dropped rather than starting a write
      // that would be cut.
      if (response.close_without_reply || stopping_) return;
      if (!Reply(stream.get(), response, keep_alive, parsed.http10) || !keep_alive) return;
    }
  }

  WebResponse Handle(const WebRequest& request) {
    // Any exception from the handler becomes a 500 reply, and the connection carries on.
    try {
      return handler_(request);
    } catch (const std::exception&) {
      return Refusal(500);
    } catch (...) {
      return Refusal(500);
    }
  }

  // Reads until the buffer holds a whole head. False: the client left, went idle too long, or
  // the server stops. *head_end = 0 when the head grew past the limit.
  bool ReadHead(ByteStream* stream, std::string* buffer, size_t* head_end) {
    // Empty lines before a request line are tolerated.
    auto started = Clock::now();
    while (true) {
      // Stray CR and LF bytes before a request line are dropped on each pass, including between
      // keep-alive requests.
      while (!buffer->empty() && ((*buffer)[0] == '\r' || (*buffer)[0] == '\n')) {
        buffer->erase(0, 1);
      }
      const size_t end = HeadEnd(*buffer);
      if (end != std::string::npos) {
        *head_end = end <= WebServer::kMaxHeadBytes ? end : 0;
        return true;
      }
      if (buffer->size() > WebServer::kMaxHeadBytes) {
        *head_end = 0;
        return true;
      }
      switch (ReadSome(stream, buffer)) {
        case IoOutcome::kDone:
          // The idle clock restarts on every arrival, so only kIdleLimit with no bytes at all ends
          // the wait.
          started = Clock::now();
          break;
        case IoOutcome::kTimedOut:
          if (stopping_ || Clock::now() - started > kIdleLimit) return false;
          break;
        default:
          return false;
      }
    }
  }

  // Reads and drops a body of length bytes, part of which may already be in the buffer.
  bool SkipBody(ByteStream* stream, std::string* buffer, size_t length) {
    auto started = Clock::now();
    // Only length bytes are removed; anything past them stays in buffer for the next request.
    while (buffer->size() < length) {
      IoOutcome outcome = ReadSome(stream, buffer);
      if (outcome == IoOutcome::kDone) {
        started = Clock::now();
      } else if (outcome != IoOutcome::kTimedOut || stopping_ ||
                 Clock::now() - started > kIdleLimit) {
        return false;
      }
    }
    buffer->erase(0, length);
    return true;
  }

  IoOutcome ReadSome(ByteStream* stream, std::string* buffer) {
    // A stack buffer of 16 KiB, so each slice appends at most that much.
    char chunk[16 * 1024];
    size_t received = 0;
    Status error;
    IoOutcome outcome = stream->Receive(chunk, sizeof(chunk), kSliceMs, &received, &error);
    if (outcome == IoOutcome::kDone) buffer->append(chunk, received);
    return outcome;
  }

  // Answers a request the server will not serve and closes. Whatever the client still sends is
  // read and dropped for a short while first: closing with unread data would reset the
  // connection, and the client could lose the answer.
  void RefuseAndClose(ByteStream* stream, int status, bool http10) {
    if (!Reply(stream, Refusal(status), false, http10)) return;
    // Shutting the sending side tells the client the reply is over, while reads can still
    // continue.
    stream->ShutdownSend();
    const auto started = Clock::now();
    std::string drained;
    while (!stopping_ && Clock::now() - started < kLingerLimit) {
      drained.clear();
      const IoOutcome outcome = ReadSome(stream, &drained);
      // The drain ends on close or error; only data and timeouts keep it going until kLingerLimit.
      if (outcome != IoOutcome::kDone && outcome != IoOutcome::kTimedOut) return;
    }
  }

  // Writes the whole reply. False when the client left, stopped taking bytes, or the server
  // stops.
  bool Reply(ByteStream* stream, const WebResponse& response, bool keep_alive, bool http10) {
    const std::string out = Serialize(response, keep_alive, http10);
    size_t offset = 0;
    auto progressed = Clock::now();
    while (offset < out.size()) {
      if (stopping_) return false;
      size_t sent = 0;
      Status error;
      IoOutcome outcome =
          stream->Send(out.data() + offset, out.size() - offset, kSliceMs, &sent, &error);
      if (outcome == IoOutcome::kDone) {
        offset += sent;
        progressed = Clock::now();
      } else if (outcome != IoOutcome::kTimedOut || Clock::now() - progressed > kSendStallLimit) {
        return false;
      }
    }
    return true;
  }

  const WebHandler handler_;
  std::unique_ptr<platform::TcpListener> listener_;
  const std::unique_ptr<platform::TlsServer> tls_;
  const std::string host_;
  const std::string no_file_;
  // Set by the destructor and read by every loop without a lock.
  std::atomic<bool> stopping_{false};
  StopSignal stop_;
  std::thread acceptor_;
  std::mutex connections_mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
};

std::unique_ptr<WebServer> WebServer::Start(WebHandler handler, bool tls, std::string* error) {
  // Passes a null listener so that the second overload opens its own on loopback.
  return Start(std::move(handler), tls, nullptr, "127.0.0.1", error);
}

std::unique_ptr<WebServer> WebServer::Start(WebHandler handler, bool tls,
                                            std::unique_ptr<platform::TcpListener> listener,
                                            const std::string& host, std::string* error) {
  Status status;
  std::unique_ptr<platform::TlsServer> tls_server;
  // TLS is set up before the listener, so a TLS failure returns before any port is opened.
  if (tls) {
    tls_server = platform::TlsServer::Create(&status);
    if (!tls_server) {
      *error = "cannot serve https: " + status.what();
      return nullptr;
    }
  }
  // A listener of the owner's is reached as the owner says; the server's own is on loopback.
  const std::string shown_host = listener ? host : std::string("127.0.0.1");
  if (!listener) {
    listener = platform::TcpListener::ListenLoopback(&status);
    if (!listener) {
      *error = "cannot listen on 127.0.0.1: " + status.what();
      return nullptr;
    }
  }
  auto impl = std::make_unique<Impl>(std::move(handler), std::move(listener), std::move(tls_server),
                                     shown_host);
  // The acceptor starts here. The Impl is held by pointer, so moving it into the WebServer leaves
  // the address the thread uses unchanged.
  impl->Run();
  return std::unique_ptr<WebServer>(new WebServer(std::move(impl)));
}

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebServer::~WebServer() = default;

uint16_t WebServer::port() const { return impl_->port(); }

std::string WebServer::BaseUrl() const {
  return std::string(impl_->tls() ? "https" : "http") + "://" + impl_->host() + ":" +
         std::to_string(impl_->port()) + "/";
}

const std::string& WebServer::host() const { return impl_->host(); }

const std::string& WebServer::CaFile() const { return impl_->ca_file(); }

bool WebServer::tls() const { return impl_->tls(); }

StopSignal& WebServer::stop_signal() { return impl_->stop(); }

}  // namespace okapa::sim
