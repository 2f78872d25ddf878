#include "net/curl_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/curl_plumbing.h"
#include "platform/threads.h"

namespace velorin {
namespace {

using TimePoint = SteadyTime;
constexpr TimePoint kNever = TimePoint::max();

// One request in flight. The caller and the engine thread both hold it; the part under `mutex`
// is what they share, the rest belongs to one side as marked.
struct Exchange {
  // Set by the caller before the engine sees the exchange, then read by the engine only.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;
  std::function<bool(const IpAddress&)> allow_address;
  bool follow_redirects = false;
  std::chrono::milliseconds head_timeout{0};
  std::chrono::milliseconds chunk_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  size_t max_buffered = 0;
  Clock* clock = nullptr;  // the time limits are kept on it
  TimePoint started;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Engine thread only.
  TimePoint head_deadline = kNever;
  TimePoint chunk_deadline = kNever;
  TimePoint total_deadline = kNever;
  HeadReader reader;  // the header block being read
  bool head_seen = false;
  bool connected = false;
  bool address_allowed = false;
  bool address_refused = false;

  // Shared.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<HttpHead> head;
  std::deque<std::string> pieces;
  size_t buffered = 0;
  bool paused = false;          // the engine paused the transfer because the caller lags
  bool resume_pending = false;  // the caller asked the engine to resume it
  bool done = false;
  std::optional<HttpError> error;
  bool cancelled = false;  // the caller's stop token fired
  bool abandoned = false;  // the caller has left; deliver nothing more
};

using ExchangePtr = std::shared_ptr<Exchange>;

// Whether an exchange failed before its connection stood.
enum class FailedWhile : uint8_t { Exchanging, Connecting };

HttpError make_error(HttpErrorKind kind, std::string message,
                     FailedWhile when = FailedWhile::Exchanging) {
  HttpError e;
  e.kind = kind;
  e.message = std::move(message);
  e.connecting = when == FailedWhile::Connecting;
  return e;
}

FailedWhile failed_while(const Exchange& x) {
  return x.connected ? FailedWhile::Exchanging : FailedWhile::Connecting;
}

// Header lines may not carry line breaks or NUL: a value from outside must not add headers.
bool clean_header_text(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string join_no_proxy() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = "127.0.0.1,localhost,::1";
  if (env && *env) {
    if (std::string_view(env) == "*") return "*";
    list += ',';
    list += env;
  }
  return list;
}

// --- libcurl callbacks, all on the engine thread -------------------------------------------------

void complete_head(Exchange& x) {
  x.head_seen = true;
  x.head_deadline = kNever;
  if (x.chunk_timeout.count() > 0) x.chunk_deadline = x.clock->now() + x.chunk_timeout;
  {
    std::lock_guard lock(x.mutex);
    x.head = x.reader.head;
  }
  x.changed.notify_all();
}

// A block that libcurl reads past: an interim 1xx answer, or a redirect it is about to follow.
bool is_passing_block(const Exchange& x) {
  const int status = x.reader.head.status;
  if (status >= 100 && status < 200) return true;
  return x.follow_redirects && status >= 300 && status < 400 && status != 304 &&
         x.reader.head.find("location") != nullptr;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (x.head_seen) return length;  // trailers
  if (x.reader.read(std::string_view(data, length)) == HeaderLine::End && !is_passing_block(x))
    complete_head(x);
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (length == 0) return 0;
  // A body after a block that looked like a redirect to follow: libcurl did not follow it.
  if (!x.head_seen) complete_head(x);
  // Before the piece is handed over: once the caller has it, its limit already runs.
  if (x.chunk_timeout.count() > 0) x.chunk_deadline = x.clock->now() + x.chunk_timeout;
  {
    std::lock_guard lock(x.mutex);
    if (x.abandoned) return 0;
    if (!x.pieces.empty() && x.buffered >= x.max_buffered) {
      // libcurl keeps this piece and hands it over again once resumed.
      x.paused = true;
      x.chunk_deadline = kNever;
      return CURL_WRITEFUNC_PAUSE;
    }
    x.pieces.emplace_back(data, length);
    x.buffered += length;
  }
  x.changed.notify_all();
  return length;
}

int on_connected(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& x = *static_cast<Exchange*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && x.allow_address) {
    const std::optional<IpAddress> ip = curl_socket_address(*address);
    if (!ip || !x.allow_address(*ip)) {
      x.address_refused = true;
      return CURL_SOCKET_BAD;
    }
    x.address_allowed = true;
  }
  return open_curl_socket(*address);
}

HttpError error_from_curl(const Exchange& x, CURLcode code) {
  std::string message = x.error_buffer[0] ? x.error_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: {
      HttpError e = make_error(HttpErrorKind::Connect, std::move(message), FailedWhile::Connecting);
      e.address_refused = x.address_refused && !x.address_allowed;
      if (e.address_refused) e.message = "every address was refused by the request's check";
      return e;
    }
    case CURLE_OPERATION_TIMEDOUT:  // only the connection limit is libcurl's own
      return make_error(HttpErrorKind::Timeout, std::move(message), failed_while(x));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error(HttpErrorKind::Transport, std::move(message), FailedWhile::Exchanging);
    default:
      return make_error(HttpErrorKind::Transport, std::move(message), failed_while(x));
  }
}

// --- the engine --------------------------------------------------------------------------------

class CurlClient final : public HttpClient {
 public:
  CurlClient(CurlOptions options, Clock& clock);
  ~CurlClient() override;

  Result<HttpHead, HttpError> stream(const HttpRequest& request, const HttpSink& sink,
                                     std::stop_token stop) override;

 private:
  enum class Op { Add, Remove, Resume };
  struct Command {
    Op op;
    ExchangePtr exchange;
  };

  Result<ExchangePtr, HttpError> prepare(const HttpRequest& request);
  void post(Op op, ExchangePtr exchange);
  void run();
  void start(const ExchangePtr& x);
  void resume(const ExchangePtr& x);
  void check_deadlines();
  // Asks the clock to wake the engine when the next limit falls due.
  void set_wake_timer();
  long poll_wait_ms();
  TimePoint next_deadline() const;
  // Ends an exchange the engine carries: tells the caller and lets go of the transfer.
  void finish(const ExchangePtr& x, std::optional<HttpError> error);
  // Takes its own reference: `x` may be the very entry of `active_` that it erases.
  void detach(ExchangePtr x);

  const CurlOptions options_;
  Clock& clock_;
  const std::string no_proxy_;
  CURLM* multi_ = nullptr;

  // What a clock timer wakes; emptied before the multi handle goes, as a timer may still come.
  struct Waker {
    std::mutex mutex;
    CURLM* multi = nullptr;
  };
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();

  std::mutex commands_mutex_;
  std::vector<Command> commands_;
  bool stopping_ = false;

  // Engine thread only.
  std::unordered_map<CURL*, ExchangePtr> active_;
  TimePoint wake_due_ = kNever;  // of the latest wake timer set

  std::thread thread_;
};

CurlClient::CurlClient(CurlOptions options, Clock& clock)
    : options_(options), clock_(clock), no_proxy_(join_no_proxy()), multi_(curl_multi_init()) {
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  waker_->multi = multi_;
  thread_ = std::thread([this] {
    // A write to a connection the peer closed must fail, not end the program: all of libcurl's
    // socket work happens on this thread.
    prepare_network_thread("velorin-http");
    run();
  });
}

CurlClient::~CurlClient() {
  {
    std::lock_guard lock(commands_mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  {
    std::lock_guard lock(waker_->mutex);
    waker_->multi = nullptr;
  }
  // Whatever is left had no caller waiting any more, or the program is ending.
  for (auto& command : commands_)
    if (command.op == Op::Add) {
      curl_easy_cleanup(command.exchange->easy);
      curl_slist_free_all(command.exchange->header_list);
      command.exchange->easy = nullptr;
    }
  while (!active_.empty())
    finish(active_.begin()->second, make_error(HttpErrorKind::Transport, "the engine stopped"));
  curl_multi_cleanup(multi_);
}

void CurlClient::post(Op op, ExchangePtr exchange) {
  {
    std::lock_guard lock(commands_mutex_);
    commands_.push_back({op, std::move(exchange)});
  }
  curl_multi_wakeup(multi_);
}

Result<ExchangePtr, HttpError> CurlClient::prepare(const HttpRequest& request) {
  auto x = std::make_shared<Exchange>();
  x->body = request.body;
  x->allow_address = request.allow_address;
  x->follow_redirects = request.follow_redirects;
  x->head_timeout = request.head_timeout;
  x->chunk_timeout = request.chunk_timeout;
  x->total_timeout = request.total_timeout;
  x->max_buffered = options_.max_buffered;
  x->clock = &clock_;

  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !clean_header_text(name) || !clean_header_text(value) ||
        name.find(':') != std::string::npos) {
      curl_slist_free_all(x->header_list);
      return fail(make_error(HttpErrorKind::Transport, "invalid request header"));
    }
    // libcurl drops a header written "Name:" and sends an empty one written "Name;".
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    x->header_list = curl_slist_append(x->header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a large body.
  x->header_list = curl_slist_append(x->header_list, "Expect:");

  CURL* easy = x->easy = curl_easy_init();
  if (!easy) {
    curl_slist_free_all(x->header_list);
    return fail(make_error(HttpErrorKind::Transport, "cannot create a transfer"));
  }
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Letting go of a transfer whose name lookup still runs must not wait for the lookup: that
  // would hold up every other request of the engine.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, x->error_buffer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, x.get());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, x->header_list);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, x.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, x.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, x.get());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_.c_str());
  if (request.allow_address) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, x.get());
    // A pooled connection was never checked, and a proxy would resolve the name itself.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, x->body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x->body.size()));
    if (request.method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return x;
}

Result<HttpHead, HttpError> CurlClient::stream(const HttpRequest& request, const HttpSink& sink,
                                               std::stop_token stop) {
  const auto cancelled = [] { return make_error(HttpErrorKind::Cancelled, "cancelled"); };
  if (stop.stop_requested()) return fail(cancelled());
  auto prepared = prepare(request);
  if (!prepared) return fail(prepared.error());
  ExchangePtr x = std::move(prepared.value());
  x->started = clock_.now();

  std::stop_callback on_stop(stop, [&x] {
    {
      std::lock_guard lock(x->mutex);
      x->cancelled = true;
    }
    x->changed.notify_all();
  });
  const auto leave = [&] {
    {
      std::lock_guard lock(x->mutex);
      x->abandoned = true;
    }
    post(Op::Remove, x);
  };

  post(Op::Add, x);
  bool head_given = false;
  HttpHead head;
  std::unique_lock lock(x->mutex);
  while (true) {
    x->changed.wait(lock, [&] {
      return x->cancelled || (x->head && !head_given) || !x->pieces.empty() || x->done;
    });
    if (x->cancelled) {
      lock.unlock();
      leave();
      return fail(cancelled());
    }
    if (x->head && !head_given) {
      head_given = true;
      head = *x->head;
      lock.unlock();
      if (sink.on_head && !sink.on_head(head)) {
        leave();
        return head;
      }
      lock.lock();
      continue;
    }
    if (!x->pieces.empty()) {
      std::deque<std::string> pieces;
      pieces.swap(x->pieces);
      x->buffered = 0;
      const bool resume = x->paused && !x->resume_pending;
      if (resume) x->resume_pending = true;
      lock.unlock();
      if (resume) post(Op::Resume, x);
      for (const auto& piece : pieces) {
        if (stop.stop_requested()) {
          leave();
          return fail(cancelled());
        }
        if (sink.on_data && !sink.on_data(piece)) {
          leave();
          return head;
        }
      }
      lock.lock();
      continue;
    }
    // Done, with the head and every piece handed over.
    if (x->error) return fail(*x->error);
    return head;
  }
}

// --- engine thread -----------------------------------------------------------------------------

void CurlClient::run() {
  while (true) {
    std::vector<Command> commands;
    {
      std::lock_guard lock(commands_mutex_);
      if (stopping_) return;
      commands.swap(commands_);
    }
    for (auto& command : commands) switch (command.op) {
        case Op::Add:
          start(command.exchange);
          break;
        case Op::Remove:
          if (active_.contains(command.exchange->easy)) detach(command.exchange);
          break;
        case Op::Resume:
          resume(command.exchange);
          break;
      }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = active_.find(message->easy_handle);
      if (it == active_.end()) continue;
      ExchangePtr x = it->second;
      const CURLcode code = message->data.result;
      finish(x, code == CURLE_OK ? std::nullopt : std::optional(error_from_curl(*x, code)));
    }
    check_deadlines();
    set_wake_timer();
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(poll_wait_ms()), nullptr);
  }
}

void CurlClient::start(const ExchangePtr& x) {
  const auto deadline = [&](std::chrono::milliseconds limit) {
    return limit.count() > 0 ? x->started + limit : kNever;
  };
  x->head_deadline = deadline(x->head_timeout);
  x->total_deadline = deadline(x->total_timeout);
  {
    std::lock_guard lock(x->mutex);
    if (x->abandoned) {
      curl_easy_cleanup(x->easy);
      curl_slist_free_all(x->header_list);
      x->easy = nullptr;
      return;
    }
  }
  const CURLMcode code = curl_multi_add_handle(multi_, x->easy);
  active_.emplace(x->easy, x);
  if (code != CURLM_OK) finish(x, make_error(HttpErrorKind::Transport, curl_multi_strerror(code)));
}

void CurlClient::resume(const ExchangePtr& x) {
  if (!active_.contains(x->easy)) return;
  {
    std::lock_guard lock(x->mutex);
    x->resume_pending = false;
    if (!x->paused) return;
    x->paused = false;
  }
  if (x->chunk_timeout.count() > 0) x->chunk_deadline = clock_.now() + x->chunk_timeout;
  curl_easy_pause(x->easy, CURLPAUSE_CONT);  // may hand pieces over at once
}

void CurlClient::check_deadlines() {
  const TimePoint now = clock_.now();
  std::vector<std::pair<ExchangePtr, HttpError>> late;
  for (const auto& [easy, x] : active_) {
    if (now >= x->total_deadline)
      late.emplace_back(x,
                        make_error(HttpErrorKind::Timeout,
                                   fmt::format("no answer within {} ms", x->total_timeout.count()),
                                   failed_while(*x)));
    else if (now >= x->head_deadline)
      late.emplace_back(
          x, make_error(HttpErrorKind::Timeout,
                        fmt::format("no response head within {} ms", x->head_timeout.count()),
                        failed_while(*x)));
    else if (now >= x->chunk_deadline)
      late.emplace_back(
          x, make_error(HttpErrorKind::Timeout, fmt::format("the response body stalled for {} ms",
                                                            x->chunk_timeout.count())));
  }
  for (auto& [x, error] : late) finish(x, std::move(error));
}

TimePoint CurlClient::next_deadline() const {
  TimePoint next = kNever;
  for (const auto& [easy, x] : active_)
    next = std::min({next, x->head_deadline, x->chunk_deadline, x->total_deadline});
  return next;
}

void CurlClient::set_wake_timer() {
  const TimePoint due = next_deadline();
  if (due == kNever) return;
  const TimePoint now = clock_.now();
  // A timer still to come at that moment or before it will do: the engine looks again then.
  // One that is no longer needed is left to fire, finding nothing due.
  if (wake_due_ <= due && wake_due_ > now) return;
  wake_due_ = due;
  clock_.call_after(std::max(due - now, Duration::zero()), [waker = waker_] {
    std::lock_guard lock(waker->mutex);
    if (waker->multi) curl_multi_wakeup(waker->multi);
  });
}

long CurlClient::poll_wait_ms() {
  // Nothing due: sleep until woken, looking round now and then while exchanges run; with none,
  // an idle program has no reason to wake.
  long wait = active_.empty() ? 3'600'000 : 1000;
  long curl_wait = -1;
  curl_multi_timeout(multi_, &curl_wait);
  if (curl_wait >= 0) wait = std::min(wait, curl_wait);
  if (const TimePoint due = next_deadline(); due != kNever) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - clock_.now()).count();
    wait = std::min(wait, std::max<long>(ms, 0));
  }
  return wait;
}

void CurlClient::finish(const ExchangePtr& x, std::optional<HttpError> error) {
  {
    std::lock_guard lock(x->mutex);
    x->done = true;
    if (error) {
      x->error = std::move(error);
    } else if (!x->head) {
      if (x->reader.head.status != 0)
        x->head = x->reader.head;
      else
        x->error = make_error(HttpErrorKind::Transport, "the server sent no response");
    }
  }
  x->changed.notify_all();
  detach(x);
}

void CurlClient::detach(ExchangePtr x) {
  curl_multi_remove_handle(multi_, x->easy);
  active_.erase(x->easy);
  curl_easy_cleanup(x->easy);
  curl_slist_free_all(x->header_list);
  x->easy = nullptr;
  x->header_list = nullptr;
}

}  // namespace

std::shared_ptr<HttpClient> make_curl_client(CurlOptions options, Clock& clock) {
  init_curl_once();
  return std::make_shared<CurlClient>(options, clock);
}

}  // namespace velorin
