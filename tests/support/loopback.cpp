#include "support/loopback.h"

// The shared library was built with these, and the layout of its classes depends on them.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "support/wait.h"

namespace velorin::testing {
namespace {

// What ended a wait. Elapsed comes only from a wait without a gate, Opened only from one with a
// gate.
enum class Waited { Elapsed, Opened, ClientGone, Stopping };

// Waits `delay`, then for `gate` to open when there is one, while watching the client's
// connection (when known) and the server's own stop.
Waited wait_on(int connection, int stopping, std::chrono::milliseconds delay, const Gate* gate) {
  // Polls once and gives nothing on a timeout or an interrupted poll, so the loops below simply
  // ask again. The stop is checked first and wins when several descriptors are ready together.
  const auto watch = [&](int extra, int timeout_ms) -> std::optional<Waited> {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {stopping, POLLIN, 0};
    // POLLRDHUP reports the peer's shutdown without reading from the socket, so request bytes stay
    // there for the library. A client that closes only its sending side counts as gone too.
    if (connection >= 0) fds[n++] = {connection, POLLRDHUP, 0};
    if (extra >= 0) fds[n++] = {extra, POLLIN, 0};
    const int ready = poll(fds, n, timeout_ms);
    if (ready <= 0) return std::nullopt;
    if (fds[0].revents) return Waited::Stopping;
    if (connection >= 0 && fds[1].revents) return Waited::ClientGone;
    return Waited::Opened;
  };
  const auto until = std::chrono::steady_clock::now() + delay;
  while (true) {
    // Rounding up matters: 0.4 ms left becomes 1 ms, where rounding down would give 0 and end the
    // wait early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The gate is not watched during the delay. One that opens meanwhile is not missed, since its
    // descriptor stays readable.
    if (auto outcome = watch(-1, static_cast<int>(left.count()))) return *outcome;
  }
  if (!gate) return Waited::Elapsed;
  while (true)
    if (auto outcome = watch(gate->fd(), -1)) return *outcome;
}

// The socket of the connection a request came on: the handler is given only the peer's port.
int find_connection(int local_port, int remote_port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != local_port) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (ntohs(peer.sin_port) == remote_port) return fd;
  }
  return -1;
}

// '*' stands for any run of characters but '/'; everything else matches itself.
bool path_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  if (pattern.front() != '*')
    return !path.empty() && path.front() == pattern.front() &&
           path_matches(pattern.substr(1), path.substr(1));
  for (size_t n = 0;; ++n) {
    if (path_matches(pattern.substr(1), path.substr(n))) return true;
    if (n == path.size() || path[n] == '/') return false;
  }
}

// An answer with nothing to wait for skips the search through the descriptors; a client that
// leaves during its pieces then shows only as a failed write.
bool needs_watching(const ScriptedResponse& r) {
  if (r.hold_head || r.head_delay.count() > 0 || r.head_gate) return true;
  for (const auto& chunk : r.chunks)
    if (chunk.delay.count() > 0 || chunk.gate) return true;
  return false;
}

}  // namespace

// handle() stores the names in lower case, so only the name asked for is converted. The first of
// several equal headers is returned, as a pointer into this record that must not outlive it.
const std::string* RecordedRequest::header(std::string_view name) const {
  const std::string lower = ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (key == lower) return &value;
  return nullptr;
}

// The counter starts at 0, which leaves the descriptor unreadable: the gate begins closed.
Gate::Gate() : fd_(eventfd(0, EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}
Gate::~Gate() {
  close(fd_);
}
// wait_on() polls the descriptor but never reads it, so a gate once opened stays open for all its
// waiters, and opening it again changes nothing for them.
void Gate::open() {
  const uint64_t one = 1;
  [[maybe_unused]] auto written = write(fd_, &one, sizeof one);
}

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

ScriptedResponse ScriptedResponse::event_stream(std::vector<std::string> chunks,
                                                std::chrono::milliseconds gap) {
  ScriptedResponse r;
  r.content_type = "text/event-stream";
  // The gap comes before every piece, the first included: three pieces 10 ms apart are done after
  // about 30 ms. With no pieces at all, handle() sends the plain body instead of a stream.
  for (auto& chunk : chunks) r.chunks.push_back({gap, std::move(chunk), nullptr});
  return r;
}

ScriptedResponse ScriptedResponse::held() {
  ScriptedResponse r;
  r.hold_head = true;
  return r;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
  ScriptedResponse r = text(status, "moved");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// The empty line ends the event. The payload must be a single line, as a second one would lack its
// "data: " prefix.
std::string sse_event(std::string_view payload) {
  return "data: " + std::string(payload) + "\r\n\r\n";
}

Result<HttpResponse, HttpError> exchange(HttpClient& client, std::string method, std::string url,
                                         std::string body) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.total_timeout = std::chrono::seconds(5);  // a hang guard
  return client.fetch(request, {});
}

Script::Script(ScriptedResponse fallback) : fallback_(std::move(fallback)) {}

void Script::push(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

void Script::set_fallback(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(response);
}

// A queued response serves one request, while the fallback is copied and so never runs out: with
// two queued, the third request gets the fallback.
ScriptedResponse Script::next() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return fallback_;
  ScriptedResponse r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

size_t Script::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

namespace {

// The library listens with a backlog of 5; a test that opens many connections at once would
// then see SYNs dropped and a second's retransmission.
class Server : public httplib::Server {
 public:
  // A second listen() on a listening socket only changes its backlog, so this must follow the
  // bind, which sets svr_sock_.
  void widen_backlog() { ::listen(svr_sock_, 128); }
};

}  // namespace

struct LoopbackServer::Impl {
  struct Route {
    std::string method;
    std::string pattern;
    Script* script;
  };

  Server server;
  std::thread thread;
  int port = -1;
  // Written once at shutdown and never read, so that one write wakes every waiting handler.
  int stopping = eventfd(0, EFD_CLOEXEC);

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Route> routes;
  std::vector<RecordedRequest> requests;
  // Clients seen to leave during a wait or at a failed write. One that leaves after its last piece
  // is not counted.
  size_t disconnects = 0;

  // The first route added wins, so a narrow pattern must be added before a broad one that covers
  // it. The Script is used after the lock is released, which works because the list holds only its
  // address.
  Script* find(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto& route : routes)
      if ((route.method == method || (method == "HEAD" && route.method == "GET")) &&
          path_matches(route.pattern, path))
        return route.script;
    return nullptr;
  }

  void count(Waited outcome) {
    if (outcome != Waited::ClientGone) return;
    {
      std::lock_guard lock(mutex);
      ++disconnects;
    }
    changed.notify_all();
  }

  // A piece that cannot be written means the client has gone: it may leave before the
  // server's first write, and then no wait ever sees it go.
  bool write_piece(httplib::DataSink& sink, const std::string& data) {
    // An empty piece is skipped and counts as written, since a chunk of length zero would mark the
    // end of a chunked body. It can thus serve as a pure wait between pieces.
    if (data.empty() || sink.write(data.data(), data.size())) return true;
    count(Waited::ClientGone);
    return false;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record;
    record.method = req.method;
    const size_t question = req.target.find('?');
    // "/a?x=1" gives the path "/a" and the query "x=1"; without a question mark the whole target
    // is the path. The target is as the client sent it, so patterns are matched against the
    // undecoded path.
    record.path = req.target.substr(0, question);
    if (question != std::string::npos) record.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers)
      record.headers.emplace_back(ascii_lower(name), value);
    record.body = req.body;
    record.peer_port = req.remote_port;
    // The lookup needs the record's method and path, so it comes before the record is moved into
    // the list.
    Script* script = find(record.method, record.path);
    {
      std::lock_guard lock(mutex);
      // Recorded before the answer is chosen, so a test can wait for a request whose answer is
      // still held, and one without a route counts as well.
      requests.push_back(std::move(record));
    }
    changed.notify_all();

    if (!script) {
      res.status = 404;
      res.set_content("no such route", "text/plain");
      return;
    }
    ScriptedResponse r = script->next();
    const int connection = needs_watching(r) ? find_connection(port, req.remote_port) : -1;

    if (r.hold_head) {
      // With no gate, only the client's leaving or the server's stop is meant to end this wait.
      count(wait_on(connection, stopping, kForever, nullptr));
      res.status = 500;
      return;
    }
    if (r.head_delay.count() > 0 || r.head_gate) {
      const Waited outcome = wait_on(connection, stopping, r.head_delay, r.head_gate.get());
      count(outcome);
      if (outcome == Waited::ClientGone || outcome == Waited::Stopping) {
        res.status = 500;
        return;
      }
    }

    res.status = r.status;
    for (const auto& [name, value] : r.headers) res.set_header(name.c_str(), value);
    if (r.chunks.empty()) {
      res.set_content(r.body, r.content_type.c_str());
      return;
    }
    if (r.announce_length) {
      size_t total = 0;
      // Pieces of 3 and 5 bytes announce a length of 8. If a wait ends the answer between them,
      // the client has been promised more than it gets.
      for (const auto& chunk : r.chunks) total += chunk.data.size();
      // The library calls the provider after handle() has returned, when `r` is gone, so the
      // provider takes the pieces with it.
      res.set_content_provider(total, r.content_type,
                               [this, chunks = std::move(r.chunks), connection](
                                   size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset != 0)
                                   return false;  // the first call writes every piece
                                 for (const auto& chunk : chunks) {
                                   const Waited outcome =
                                       wait_on(connection, stopping, chunk.delay, chunk.gate.get());
                                   count(outcome);
                                   if (outcome == Waited::ClientGone || outcome == Waited::Stopping)
                                     return false;
                                   if (!write_piece(sink, chunk.data)) return false;
                                 }
                                 return true;
                               });
      return;
    }
    res.set_chunked_content_provider(r.content_type, [this, chunks = std::move(r.chunks),
                                                      connection](size_t, httplib::DataSink& sink) {
      for (const auto& chunk : chunks) {
        const Waited outcome = wait_on(connection, stopping, chunk.delay, chunk.gate.get());
        count(outcome);
        // Leaving without done() omits the closing chunk, so the client can tell a broken answer
        // from a complete one.
        if (outcome == Waited::ClientGone || outcome == Waited::Stopping) return false;
        if (!write_piece(sink, chunk.data)) return false;
      }
      // Without this the library would call the provider again and the pieces would go out a
      // second time.
      sink.done();
      return true;
    });
  }

  // `done` is looked at with the mutex held, so it reads the fields directly; taking the same lock
  // inside it would deadlock.
  template <class Pred>
  bool wait(Pred done, std::chrono::milliseconds limit = kWaitLimit) const {
    std::unique_lock lock(mutex);
    return wait_until(changed, lock, done, limit);
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  // A client that goes away mid-answer must not end the test binary.
  signal(SIGPIPE, SIG_IGN);
  auto& server = impl_->server;
  // A held or gated answer keeps its thread for as long as it waits, so 64 connections can be
  // served at once and further ones queue.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Without it the head and the body of an answer wait on each other's acknowledgement.
  server.set_tcp_nodelay(true);
  const auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // Everything goes to handle(), which looks up the route itself, so routes can be added while the
  // server runs. The library passes HEAD to the GET handlers as well.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("cannot bind a loopback port");
  server.widen_backlog();
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // A stop before the accept loop began would be lost, and the loop would then run for ever.
  if (!wait_until([&server] { return server.is_running(); })) {
    // The destructor does not run when the constructor throws, and destroying a thread that is
    // still joinable would end the program.
    server.stop();
    impl_->thread.join();
    close(impl_->stopping);
    throw std::runtime_error("the loopback server never began to accept");
  }
}

LoopbackServer::~LoopbackServer() {
  const uint64_t one = 1;
  // This comes before the join, which waits for handlers to finish: a held answer would otherwise
  // keep it waiting. The descriptor is closed last because those handlers poll it.
  [[maybe_unused]] auto written = write(impl_->stopping, &one, sizeof one);
  impl_->server.stop();
  impl_->thread.join();
  close(impl_->stopping);
}

int LoopbackServer::port() const {
  return impl_->port;
}

std::string LoopbackServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// The script is kept by address, so it must outlive the requests that can reach it.
void LoopbackServer::route(std::string method, std::string path_pattern, Script& script) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path_pattern), &script});
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void LoopbackServer::forget_requests() {
  std::lock_guard lock(impl_->mutex);
  // wait_for_requests() then counts from zero: after three requests and this call, waiting for 1
  // means the fourth. The disconnect count is left alone.
  impl_->requests.clear();
  impl_->requests.shrink_to_fit();
}

size_t LoopbackServer::disconnects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->disconnects;
}

bool LoopbackServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  return impl_->wait([&] { return impl_->requests.size() >= count; }, limit);
}

bool LoopbackServer::wait_for_disconnects(size_t count) const {
  // Compares with the total since the server was made, so a later wait must add the disconnects
  // already counted.
  return impl_->wait([&] { return impl_->disconnects >= count; });
}

}  // namespace velorin::testing
