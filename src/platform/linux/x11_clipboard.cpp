#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#undef Status  // Xlib's macro would hide the program's Status<>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/dib.h"
#include "base/text.h"
#include "platform/linux/clipboard_keeper.h"
#include "platform/linux/x11_client_ids.h"
#include "platform/linux/x11_error_trap.h"

namespace velorin::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Properties that other programs fill with their answer; a few in turn, so a late answer to a
// read that timed out cannot be taken for the answer to the next one.
constexpr int kReadProperties = 4;
// Nothing larger is taken from another program (a bitmap at the image cap is 128 MiB).
constexpr size_t kMaxReadBytes = size_t{192} << 20;
// An incremental transfer to a requestor that stops asking is dropped after this.
constexpr auto kTransferIdle = 5s;
// How long a caller waits for the thread beyond the read time limit before it gives up.
constexpr auto kCallSlack = 5s;
// A clipboard manager asked to save the content as the program ends may take this long without
// a request to the program before it is given up on (one that owns the manager's selection but
// never answers, as xfce4-clipman, would hold the end up for ever), and this long in all: well
// inside a call's own limit.
constexpr auto kManagerQuiet = 3s;
constexpr auto kManagerLimit = 10s;

enum class Form { Text, Png, Dib };

// --- text conversions --------------------------------------------------------------------------

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) append_utf8(out, static_cast<unsigned char>(ch));
  return out;
}

// ICCCM's STRING is Latin-1; what it cannot hold becomes '?', as does each byte that is not UTF-8.
std::string utf8_to_latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    if (!next_code_point(s, i, c)) {
      ++i;
      c = '?';
    }
    out += c <= 0xFF ? static_cast<char>(c) : '?';
  }
  return out;
}

// Text as other programs hand it over: cut at the first NUL, invalid bytes replaced.
std::string clean_text(std::string bytes) {
  if (size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  return is_valid_utf8(bytes) ? std::move(bytes) : to_valid_utf8(bytes);
}

// --- requests from other threads ---------------------------------------------------------------

struct Reply {
  bool ok = false;
  std::optional<std::string> bytes;
  uint32_t sequence = 0;
  uint32_t count = 0;  // TextReads
  Window owner = None;
  // HandOver: the content still ours, for the keeper (none when a clipboard manager took it)
  std::optional<KeptClipboard> kept = {};
  Time time = CurrentTime;  // Claim, ServerTime
};

struct Request {
  enum class Kind {
    Sequence,
    Read,
    Clear,
    Write,
    TextReads,
    Withhold,
    Owner,
    HandOver,
    Keep,
    Claim,
    ServerTime
  } kind = Kind::Sequence;
  Form form = Form::Text;
  bool foreign_only = false;  // a read that gives nothing of our own content
  ClipboardData data = {};
  Window reader = None;                  // TextReads, Withhold
  std::chrono::milliseconds limit = {};  // Withhold
  KeyTime chord = 0;                     // Withhold
  std::promise<Reply> reply = {};
  bool primary = false;      // PRIMARY instead of CLIPBOARD
  Time stamp = CurrentTime;  // Keep: the time the claim is stamped with
};

using Bytes = std::shared_ptr<const std::string>;

Bytes share(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

}  // namespace

struct X11Clipboard::Impl {
  explicit Impl(X11Clipboard::Options o) : options(std::move(o)) {}
  ~Impl();

  Status<> start();
  Reply call(Request request);

  // --- everything below runs on the clipboard thread ---
  void run();
  void serve_requests();
  void drain_events();
  void handle_event(XEvent& event);
  void check_deadlines();
  int poll_timeout_ms() const;

  Time server_time();
  bool take_ownership(ClipboardData data);
  bool claim(ClipboardData data, Time at);
  void on_selection_request(const XSelectionRequestEvent& request);
  bool answer(Window requestor, Atom property, Atom target);
  void on_requestor_property(const XPropertyEvent& event);
  bool is_text_target(Atom target) const;
  ClientProgram program_of(Window window);
  uint32_t text_reads_by(Window reader);
  void withhold_text(Window reader, KeyTime chord, std::chrono::milliseconds limit);
  bool withheld_from(Window requestor, Time requested_at);

  void start_read(Request request);
  void convert_next();
  void on_selection_notify(const XSelectionEvent& event);
  void on_read_property(const XPropertyEvent& event);
  bool read_property(Atom property, Atom& type, int& format, std::string& bytes);
  void finish_read(std::optional<std::string> bytes);
  std::optional<std::string> local_form(Form form) const;
  std::vector<Atom> wanted_targets(Form form) const;

  // Handing the content over as the program ends.
  void start_hand_over(Request request);
  void finish_hand_over(bool saved);
  void note_manager_progress();
  Reply kept_reply();
  bool answer_multiple(Window requestor, Atom property, Time requested_at);

  const X11Clipboard::Options options;
  Display* display = nullptr;
  Window window = 0;
  int xfixes_event_base = 0;
  bool have_xres = false;  // client ids: which program made a window
  size_t chunk_size = 0;
  int wake_fd = -1;
  std::thread thread;

  std::mutex mutex;  // guards queue and stopping
  std::deque<Request> queue;
  bool stopping = false;

  // The sequence number as the thread last counted it, for callers that wait for a change.
  std::mutex change_mutex;
  std::condition_variable_any changed;
  uint32_t counted = 1;
  void count_change();

  struct Atoms {
    Atom clipboard, targets, timestamp, incr, utf8, text_plain_utf8, text, png, bmp, x_bmp,
        x_ms_bmp, stamp;
    Atom read[kReadProperties];
  } atoms{};
  struct HandOverAtoms {
    Atom manager, save_targets, multiple, save_list;
  } hand_over_atoms{};

  // What we serve while we own the selection.
  struct Content {
    Bytes text, png, dib, bmp;
  };
  bool owned = false;
  Time owned_since = CurrentTime;
  Content content;
  uint32_t sequence = 1;
  // Grows with each content we take the selection for.
  uint64_t generation = 0;
  // The programs (unknown: the zero value) handed the text of the latest content whole.
  std::vector<ClientProgram> text_readers;
  struct Withheld {
    ClientProgram program;  // the zero value: every other program
    KeyTime chord;
    Clock::time_point until;
    uint64_t generation;
  };
  std::optional<Withheld> withheld;
  // The time the server holds for CLIPBOARD's last change, as XFixes told it, and the window
  // that took the selection then (None when its owner went away).
  Time last_change = CurrentTime;
  Window last_change_owner = None;

  // Targets offered by the current owner, read once per change.
  struct TargetCache {
    uint32_t sequence = 0;
    Window owner = 0;
    bool answered = false;  // false: the owner did not answer in time
    std::vector<Atom> targets = {};
    bool refused = false;  // the owner has no TARGETS list; common targets are tried blind
  };
  std::optional<TargetCache> target_cache;

  // Our reads of another owner's selection, one at a time.
  struct Read {
    Request request;
    Atom selection = 0;
    enum class Stage { Targets, Data, Incremental } stage = Stage::Targets;
    std::vector<Atom> candidates = {};
    Atom target = 0;
    Atom property = 0;
    Atom type = 0;
    std::string buffer = {};
    Clock::time_point deadline = {};
    Clock::time_point give_up = {};
  };
  std::optional<Read> read;
  std::deque<Request> pending_reads;
  int next_property = 0;

  // Incremental transfers of our content to other programs.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    Bytes data;
    size_t offset = 0;
    Clock::time_point deadline;
    uint64_t generation = 0;
    // A reader of the text, counted once it has all of it.
    std::optional<ClientProgram> text_reader;
  };
  std::vector<Transfer> transfers;

  // A clipboard manager's answer awaited (SAVE_TARGETS).
  struct Saving {
    Request request;
    Clock::time_point quiet_until;  // a request of the manager's moves it on
    Clock::time_point give_up;
  };
  std::optional<Saving> saving;
};

// --- set-up and calls --------------------------------------------------------------------------

Status<> X11Clipboard::Impl::start() {
  display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
  if (!display) return fail("cannot open the X display");
  // Errors on this connection (a requestor window destroyed in the middle of a transfer) are
  // expected and dropped.
  ignore_x_errors_of(display);

  int error_base = 0;
  if (!XFixesQueryExtension(display, &xfixes_event_base, &error_base))
    return fail("the X server lacks the XFixes extension");
  have_xres = supports_client_ids(display);

  const auto intern = [&](const std::string& name) {
    return XInternAtom(display, name.c_str(), False);
  };
  atoms.clipboard = intern("CLIPBOARD");
  atoms.targets = intern("TARGETS");
  atoms.timestamp = intern("TIMESTAMP");
  atoms.incr = intern("INCR");
  atoms.utf8 = intern("UTF8_STRING");
  atoms.text_plain_utf8 = intern("text/plain;charset=utf-8");
  atoms.text = intern("TEXT");
  atoms.png = intern("image/png");
  atoms.bmp = intern("image/bmp");
  atoms.x_bmp = intern("image/x-bmp");
  atoms.x_ms_bmp = intern("image/x-MS-bmp");
  atoms.stamp = intern("VELORIN_TIMESTAMP");
  for (int i = 0; i < kReadProperties; ++i)
    atoms.read[i] = intern("VELORIN_CLIPBOARD_" + std::to_string(i));
  hand_over_atoms = {intern("CLIPBOARD_MANAGER"), intern("SAVE_TARGETS"), intern("MULTIPLE"),
                     intern("VELORIN_SAVE_TARGETS")};

  window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XStoreName(display, window, "Velorin clipboard");
  XSelectInput(display, window, PropertyChangeMask);
  XFixesSelectSelectionInput(display, window, atoms.clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // Larger answers go in pieces, each well inside the server's request limit.
  const long max_request = XMaxRequestSize(display);
  chunk_size = static_cast<size_t>(std::clamp(max_request * 4 - 1024, 4096L, 256L * 1024));
  XSync(display, False);

  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return fail("cannot make the clipboard thread's wake-up");
  thread = std::thread([this] { run(); });
  return ok();
}

X11Clipboard::Impl::~Impl() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  if (wake_fd >= 0) {
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
  if (thread.joinable()) thread.join();
  for (Request& r : queue) r.reply.set_value({});
  for (Request& r : pending_reads) r.reply.set_value({});
  if (read) read->request.reply.set_value({});
  if (saving) saving->request.reply.set_value({});
  if (wake_fd >= 0) close(wake_fd);
  if (display) {
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
    forget_x_errors_of(display);
  }
}

Reply X11Clipboard::Impl::call(Request request) {
  std::future<Reply> reply = request.reply.get_future();
  {
    std::lock_guard lock(mutex);
    if (stopping) return {};
    queue.push_back(std::move(request));
  }
  const uint64_t one = 1;
  (void)!::write(wake_fd, &one, sizeof one);
  // The thread always answers; the bound only guards against a server that stopped answering.
  if (reply.wait_for(options.read_timeout * 10 + kCallSlack) != std::future_status::ready)
    return {};
  return reply.get();
}

// --- the thread's loop -------------------------------------------------------------------------

void X11Clipboard::Impl::run() {
  const int x_fd = ConnectionNumber(display);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
    serve_requests();
    drain_events();
    check_deadlines();
    XFlush(display);
    if (XPending(display) > 0) continue;
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) continue;
    }
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    poll(fds, 2, poll_timeout_ms());
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wake_fd, &count, sizeof count);
    }
  }
}

void X11Clipboard::Impl::drain_events() {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    handle_event(event);
  }
}

int X11Clipboard::Impl::poll_timeout_ms() const {
  std::optional<Clock::time_point> next;
  if (read) next = read->deadline;
  for (const Transfer& t : transfers)
    if (!next || t.deadline < *next) next = t.deadline;
  if (saving) {
    const auto end = std::min(saving->quiet_until, saving->give_up);
    if (!next || end < *next) next = end;
  }
  if (!next) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
}

void X11Clipboard::Impl::check_deadlines() {
  const auto now = Clock::now();
  if (read && (now >= read->deadline || now >= read->give_up)) {
    if (read->stage == Read::Stage::Targets) {
      // Remember that this owner does not answer, so the other forms do not wait again.
      target_cache = TargetCache{sequence, XGetSelectionOwner(display, atoms.clipboard), false};
    }
    finish_read({});
  }
  std::erase_if(transfers, [&](const Transfer& t) { return now >= t.deadline; });
  if (saving && (now >= saving->quiet_until || now >= saving->give_up)) finish_hand_over(false);
}

void X11Clipboard::Impl::serve_requests() {
  std::deque<Request> batch;
  {
    std::lock_guard lock(mutex);
    batch.swap(queue);
  }
  for (Request& r : batch) {
    switch (r.kind) {
      case Request::Kind::Sequence:
        // Events up to this moment are counted: a change made by anyone before the call shows.
        XSync(display, False);
        drain_events();
        r.reply.set_value({true, {}, sequence});
        break;
      case Request::Kind::Clear:
      case Request::Kind::Write: {
        const bool done = take_ownership(std::move(r.data));
        XSync(display, False);
        drain_events();  // our own change is counted before the caller goes on
        r.reply.set_value({done, {}, sequence});
        break;
      }
      case Request::Kind::Owner: {
        const Window owner = XGetSelectionOwner(display, r.primary ? XA_PRIMARY : atoms.clipboard);
        r.reply.set_value({true, {}, sequence, 0, owner});
        break;
      }
      case Request::Kind::Read:
        if (read) {
          pending_reads.push_back(std::move(r));
        } else {
          start_read(std::move(r));
        }
        break;
      case Request::Kind::TextReads:
        // Every request that reached the server before the call is answered and counted.
        XSync(display, False);
        drain_events();
        r.reply.set_value({true, {}, sequence, text_reads_by(r.reader)});
        break;
      case Request::Kind::Withhold:
        withhold_text(r.reader, r.chord, r.limit);
        r.reply.set_value({true, {}, sequence});
        break;
      case Request::Kind::HandOver:
        start_hand_over(std::move(r));
        break;
      case Request::Kind::Keep: {
        const bool done = claim(std::move(r.data), r.stamp);
        XSync(display, False);
        drain_events();  // the claim is counted before the keeper waits for the next change
        r.reply.set_value({done, {}, sequence});
        break;
      }
      case Request::Kind::Claim: {
        // Every change that reached the server before the call is known.
        XSync(display, False);
        drain_events();
        Reply reply{true, {}, sequence, 0, last_change_owner};
        reply.time = last_change;
        r.reply.set_value(std::move(reply));
        break;
      }
      case Request::Kind::ServerTime: {
        Reply reply{true, {}, sequence};
        reply.time = server_time();
        r.reply.set_value(std::move(reply));
        break;
      }
    }
  }
}

void X11Clipboard::Impl::count_change() {
  {
    std::lock_guard lock(change_mutex);
    counted = sequence;
  }
  changed.notify_all();
}

void X11Clipboard::Impl::handle_event(XEvent& event) {
  if (event.type == xfixes_event_base + XFixesSelectionNotify) {
    const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (e.selection == atoms.clipboard) {
      last_change = e.selection_timestamp;
      last_change_owner = e.owner;
      if (++sequence == 0) sequence = 1;
      count_change();
    }
    return;
  }
  switch (event.type) {
    case SelectionClear:
      if (event.xselectionclear.selection == atoms.clipboard &&
          (owned_since == CurrentTime || event.xselectionclear.time >= owned_since)) {
        owned = false;
        content = {};
      }
      break;
    case SelectionRequest:
      on_selection_request(event.xselectionrequest);
      break;
    case SelectionNotify:
      if (saving && event.xselection.selection == hand_over_atoms.manager) {
        finish_hand_over(event.xselection.property != None);
        break;
      }
      on_selection_notify(event.xselection);
      break;
    case PropertyNotify:
      if (event.xproperty.window == window) {
        on_read_property(event.xproperty);
      } else {
        on_requestor_property(event.xproperty);
      }
      break;
    default:
      break;
  }
}

// --- owning and serving ------------------------------------------------------------------------

static Bool is_stamp_event(Display*, XEvent* event, XPointer arg) {
  const auto* impl = reinterpret_cast<const X11Clipboard::Impl*>(arg);
  return event->type == PropertyNotify && event->xproperty.window == impl->window &&
         event->xproperty.atom == impl->atoms.stamp;
}

// ICCCM asks owners for a real time stamp: an empty append to our own property yields one.
Time X11Clipboard::Impl::server_time() {
  XChangeProperty(display, window, atoms.stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XSync(display, False);
  XEvent event;
  if (XCheckIfEvent(display, &event, is_stamp_event, reinterpret_cast<XPointer>(this)))
    return event.xproperty.time;
  return CurrentTime;
}

bool X11Clipboard::Impl::take_ownership(ClipboardData data) {
  // Stamped no later than the last change: the server ignores a claim stamped before the last
  // change, and some programs stamp their copy with the time the selection was made (the mouse
  // release), which a claim of ours at the present time would put behind it for good.
  Time now = server_time();
  drain_events();  // the last change is known up to this moment
  if (last_change != CurrentTime && now != CurrentTime && last_change < now) now = last_change;
  return claim(std::move(data), now);
}

bool X11Clipboard::Impl::claim(ClipboardData data, Time at) {
  XSetSelectionOwner(display, atoms.clipboard, window, at);
  if (XGetSelectionOwner(display, atoms.clipboard) != window) return false;
  owned = true;
  owned_since = at;
  ++generation;
  text_readers.clear();
  withheld.reset();
  content = {};
  if (data.text) content.text = share(std::move(*data.text));
  if (data.png) content.png = share(std::move(*data.png));
  if (data.dib) {
    if (std::optional<std::string> bmp = bmp_file_from_dib(*data.dib)) {
      content.bmp = share(std::move(*bmp));
      content.dib = share(std::move(*data.dib));
    }
  }
  return true;
}

void X11Clipboard::Impl::on_selection_request(const XSelectionRequestEvent& request) {
  // Obsolete clients leave the property out; the target's name stands in for it.
  const Atom property = request.property == None ? request.target : request.property;
  const bool current = request.selection == atoms.clipboard && owned &&
                       (request.time == CurrentTime || request.time >= owned_since);
  const bool withhold =
      current && is_text_target(request.target) && withheld_from(request.requestor, request.time);
  note_manager_progress();
  const bool answered = current && !withhold &&
                        (request.target == hand_over_atoms.multiple
                             ? answer_multiple(request.requestor, property, request.time)
                             : answer(request.requestor, property, request.target));

  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = answered ? property : None;
  reply.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
}

bool X11Clipboard::Impl::answer(Window requestor, Atom property, Atom target) {
  if (target == atoms.targets) {
    std::vector<long> list = {static_cast<long>(atoms.targets), static_cast<long>(atoms.timestamp)};
    if (content.text) {
      for (Atom a : {atoms.utf8, atoms.text_plain_utf8, Atom{XA_STRING}, atoms.text})
        list.push_back(static_cast<long>(a));
    }
    if (content.png) list.push_back(static_cast<long>(atoms.png));
    if (content.bmp) list.push_back(static_cast<long>(atoms.bmp));
    XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    return true;
  }
  if (target == atoms.timestamp) {
    const long stamp = static_cast<long>(owned_since);
    XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    return true;
  }

  Bytes data;
  Atom type = target;
  const bool text = content.text && is_text_target(target);
  if (content.text && (target == atoms.utf8 || target == atoms.text)) {
    data = content.text;
    type = atoms.utf8;  // TEXT lets the owner pick the encoding
  } else if (content.text && target == atoms.text_plain_utf8) {
    data = content.text;
  } else if (content.text && target == XA_STRING) {
    data = share(utf8_to_latin1(*content.text));
  } else if (content.png && target == atoms.png) {
    data = content.png;
  } else if (content.bmp && target == atoms.bmp) {
    data = content.bmp;
  } else {
    return false;  // MULTIPLE and everything we do not hold
  }

  if (data->size() <= chunk_size) {
    XChangeProperty(display, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
    if (text) text_readers.push_back(program_of(requestor));
    return true;
  }
  // Too large for one request: announce the size, then hand over a piece each time the
  // requestor deletes the property.
  XSelectInput(display, requestor, PropertyChangeMask);
  const long size = static_cast<long>(data->size());
  XChangeProperty(display, requestor, property, atoms.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  std::erase_if(transfers, [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  std::optional<ClientProgram> text_reader;
  if (text) text_reader = program_of(requestor);
  transfers.push_back({requestor, property, type, std::move(data), 0, Clock::now() + kTransferIdle,
                       generation, text_reader});
  return true;
}

void X11Clipboard::Impl::on_requestor_property(const XPropertyEvent& event) {
  if (event.state != PropertyDelete) return;
  auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
    return t.requestor == event.window && t.property == event.atom;
  });
  if (it == transfers.end()) return;
  const size_t piece = std::min(chunk_size, it->data->size() - it->offset);
  // The last piece is empty: it tells the requestor the transfer is complete.
  XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                  static_cast<int>(piece));
  it->offset += piece;
  it->deadline = Clock::now() + kTransferIdle;
  note_manager_progress();
  if (piece == 0) {
    const Window requestor = it->requestor;
    if (it->text_reader && it->generation == generation) text_readers.push_back(*it->text_reader);
    transfers.erase(it);
    const bool more = std::any_of(transfers.begin(), transfers.end(),
                                  [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) XSelectInput(display, requestor, NoEventMask);
  }
}

bool X11Clipboard::Impl::is_text_target(Atom target) const {
  return target == atoms.utf8 || target == atoms.text_plain_utf8 || target == XA_STRING ||
         target == atoms.text;
}

// The program that made `window`, as the server tells it; the zero value when it cannot.
ClientProgram X11Clipboard::Impl::program_of(Window window) {
  if (!have_xres || window == None) return {};
  return client_program(display, window).value_or(ClientProgram{});
}

uint32_t X11Clipboard::Impl::text_reads_by(Window reader) {
  // Without client ids every other program is the reader.
  const ClientProgram program = reader == None ? ClientProgram{} : program_of(reader);
  if (program == ClientProgram{}) return static_cast<uint32_t>(text_readers.size());
  return static_cast<uint32_t>(std::count(text_readers.begin(), text_readers.end(), program));
}

void X11Clipboard::Impl::withhold_text(Window reader, KeyTime chord,
                                       std::chrono::milliseconds limit) {
  if (!owned) return;
  withheld = Withheld{reader == None ? ClientProgram{} : program_of(reader), chord,
                      Clock::now() + limit, generation};
}

// A reader names the time of the key it pastes for (GTK and Qt that of their Ctrl+V): only a
// request of the chord's own paste is refused, never one the user's later key made.
bool X11Clipboard::Impl::withheld_from(Window requestor, Time requested_at) {
  if (!withheld) return false;
  if (withheld->generation != generation || Clock::now() >= withheld->until) {
    withheld.reset();
    return false;
  }
  if (requested_at == CurrentTime ||
      !at_or_before(static_cast<KeyTime>(requested_at), withheld->chord))
    return false;
  return withheld->program == ClientProgram{} || program_of(requestor) == withheld->program;
}

// --- reading another owner's selection ---------------------------------------------------------

std::optional<std::string> X11Clipboard::Impl::local_form(Form form) const {
  const Bytes& bytes = form == Form::Text  ? content.text
                       : form == Form::Png ? content.png
                                           : content.dib;
  if (!bytes) return {};
  return *bytes;
}

std::vector<Atom> X11Clipboard::Impl::wanted_targets(Form form) const {
  switch (form) {
    case Form::Text:
      return {atoms.utf8, atoms.text_plain_utf8, XA_STRING, atoms.text};
    case Form::Png:
      return {atoms.png};
    case Form::Dib:
      return {atoms.bmp, atoms.x_bmp, atoms.x_ms_bmp};
  }
  return {};
}

void X11Clipboard::Impl::start_read(Request request) {
  const Atom selection = request.primary ? Atom{XA_PRIMARY} : atoms.clipboard;
  const Window owner = XGetSelectionOwner(display, selection);
  if (owner == None) {
    request.reply.set_value({true, {}, sequence});
    return;
  }
  if (owner == window) {
    // Our own content: answered here, never by a conversion to ourselves.
    const bool give = owned && !request.foreign_only && !request.primary;
    request.reply.set_value({true, give ? local_form(request.form) : std::nullopt, sequence});
    return;
  }
  const auto now = Clock::now();
  read = Read{std::move(request)};
  read->selection = selection;
  read->deadline = now + options.read_timeout;
  read->give_up = now + options.read_timeout * 10;

  if (selection != atoms.clipboard) {
    // The cached TARGETS list belongs to CLIPBOARD's owner: the text forms are asked for in turn.
    read->candidates = wanted_targets(read->request.form);
    convert_next();
    return;
  }

  if (target_cache && target_cache->sequence == sequence && target_cache->owner == owner) {
    if (!target_cache->answered) {
      finish_read({});
      return;
    }
    read->stage = Read::Stage::Data;
    for (Atom wanted : wanted_targets(read->request.form)) {
      const auto& offered = target_cache->targets;
      if (target_cache->refused ||
          std::find(offered.begin(), offered.end(), wanted) != offered.end())
        read->candidates.push_back(wanted);
    }
    convert_next();
    return;
  }
  target_cache.reset();
  read->stage = Read::Stage::Targets;
  read->target = atoms.targets;
  read->property = atoms.read[next_property++ % kReadProperties];
  XConvertSelection(display, atoms.clipboard, atoms.targets, read->property, window, CurrentTime);
}

void X11Clipboard::Impl::convert_next() {
  if (read->candidates.empty()) {
    finish_read({});
    return;
  }
  read->stage = Read::Stage::Data;
  read->target = read->candidates.front();
  read->candidates.erase(read->candidates.begin());
  read->property = atoms.read[next_property++ % kReadProperties];
  read->buffer.clear();
  read->deadline = Clock::now() + options.read_timeout;
  XConvertSelection(display, read->selection, read->target, read->property, window, CurrentTime);
}

bool X11Clipboard::Impl::read_property(Atom property, Atom& type, int& format, std::string& bytes) {
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // First the size, then everything at once, deleting the property.
  if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success)
    return false;
  if (data) XFree(data);
  if (type == None) return false;
  if (after > kMaxReadBytes) {
    XDeleteProperty(display, window, property);
    return false;
  }
  if (XGetWindowProperty(display, window, property, 0, static_cast<long>((after + 3) / 4), True,
                         AnyPropertyType, &type, &format, &items, &after, &data) != Success)
    return false;
  if (!data) return false;
  if (format == 8) {
    bytes.assign(reinterpret_cast<const char*>(data), items);
  } else if (format == 32) {
    // Xlib hands 32-bit items over as longs.
    bytes.clear();
    for (unsigned long i = 0; i < items; ++i) {
      const long value = reinterpret_cast<const long*>(data)[i];
      bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
  } else {
    bytes.assign(reinterpret_cast<const char*>(data), items * 2);
  }
  XFree(data);
  return true;
}

void X11Clipboard::Impl::on_selection_notify(const XSelectionEvent& event) {
  if (!read || event.requestor != window || event.selection != read->selection ||
      event.target != read->target || read->stage == Read::Stage::Incremental)
    return;
  if (event.property != None && event.property != read->property) return;  // a stale answer

  Atom type = None;
  int format = 0;
  std::string bytes;
  const bool got = event.property != None && read_property(read->property, type, format, bytes);

  if (read->stage == Read::Stage::Targets) {
    TargetCache cache{sequence, XGetSelectionOwner(display, atoms.clipboard), true};
    if (got && type == XA_ATOM && format == 32) {
      for (size_t at = 0; at + sizeof(long) <= bytes.size(); at += sizeof(long)) {
        long value;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        cache.targets.push_back(static_cast<Atom>(value));
      }
    } else {
      cache.refused = true;
    }
    target_cache = cache;
    for (Atom wanted : wanted_targets(read->request.form)) {
      if (cache.refused ||
          std::find(cache.targets.begin(), cache.targets.end(), wanted) != cache.targets.end())
        read->candidates.push_back(wanted);
    }
    convert_next();
    return;
  }

  if (!got) {
    convert_next();
    return;
  }
  if (type == atoms.incr) {
    // The property is gone now, which asks the owner for the first piece.
    read->stage = Read::Stage::Incremental;
    read->buffer.clear();
    read->deadline = Clock::now() + options.read_timeout;
    return;
  }
  read->type = type;
  read->buffer = std::move(bytes);
  finish_read(std::move(read->buffer));
}

void X11Clipboard::Impl::on_read_property(const XPropertyEvent& event) {
  if (!read || read->stage != Read::Stage::Incremental || event.atom != read->property ||
      event.state != PropertyNewValue)
    return;
  Atom type = None;
  int format = 0;
  std::string piece;
  if (!read_property(read->property, type, format, piece)) {
    finish_read({});
    return;
  }
  if (piece.empty()) {
    finish_read(std::move(read->buffer));
    return;
  }
  read->type = type;
  if (read->buffer.size() + piece.size() > kMaxReadBytes) {
    finish_read({});
    return;
  }
  read->buffer += piece;
  read->deadline = Clock::now() + options.read_timeout;
}

void X11Clipboard::Impl::finish_read(std::optional<std::string> bytes) {
  Read done = std::move(*read);
  read.reset();
  std::optional<std::string> result;
  if (bytes) {
    switch (done.request.form) {
      case Form::Text:
        if (done.type == XA_STRING) {
          result = clean_text(latin1_to_utf8(*bytes));
        } else if (done.type == atoms.utf8 || done.type == atoms.text_plain_utf8) {
          result = clean_text(std::move(*bytes));
        }
        break;
      case Form::Png:
        result = std::move(bytes);
        break;
      case Form::Dib:
        result = dib_from_bmp_file(*bytes);
        break;
    }
    if (!result && done.request.form == Form::Text && !done.candidates.empty()) {
      // An encoding we do not read (COMPOUND_TEXT for TEXT, say): try the next target.
      read = std::move(done);
      convert_next();
      return;
    }
  }
  done.request.reply.set_value({true, std::move(result), sequence});
  while (!read && !pending_reads.empty()) {
    Request next = std::move(pending_reads.front());
    pending_reads.pop_front();
    start_read(std::move(next));
  }
}

// --- handing the content over as the program ends ----------------------------------------------

// The freedesktop clipboard manager convention, as GTK's clipboard store speaks it:
// CLIPBOARD_MANAGER is converted to SAVE_TARGETS with the forms to save in a property of ours; the
// manager reads them from us (with MULTIPLE, say), takes CLIPBOARD over and answers; a refusal or
// no answer leaves the content ours, for the keeper.
void X11Clipboard::Impl::start_hand_over(Request request) {
  const bool ours = owned && XGetSelectionOwner(display, atoms.clipboard) == window &&
                    (content.text || content.png || content.bmp);
  if (!ours) {
    request.reply.set_value({true, {}, sequence});
    return;
  }
  if (saving || XGetSelectionOwner(display, hand_over_atoms.manager) == None) {
    request.reply.set_value(kept_reply());
    return;
  }
  std::vector<long> forms;
  if (content.text)
    for (Atom a : {atoms.utf8, atoms.text_plain_utf8, Atom{XA_STRING}, atoms.text})
      forms.push_back(static_cast<long>(a));
  if (content.png) forms.push_back(static_cast<long>(atoms.png));
  if (content.bmp) forms.push_back(static_cast<long>(atoms.bmp));
  XChangeProperty(display, window, hand_over_atoms.save_list, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(forms.data()),
                  static_cast<int>(forms.size()));
  XConvertSelection(display, hand_over_atoms.manager, hand_over_atoms.save_targets,
                    hand_over_atoms.save_list, window, server_time());
  const auto now = Clock::now();
  saving = Saving{std::move(request), now + kManagerQuiet, now + kManagerLimit};
}

void X11Clipboard::Impl::finish_hand_over(bool saved) {
  Saving done = std::move(*saving);
  saving.reset();
  XDeleteProperty(display, window, hand_over_atoms.save_list);
  done.request.reply.set_value(saved ? Reply{true, {}, sequence} : kept_reply());
}

void X11Clipboard::Impl::note_manager_progress() {
  if (saving) saving->quiet_until = Clock::now() + kManagerQuiet;
}

// The content for the keeper, while it is still ours.
Reply X11Clipboard::Impl::kept_reply() {
  Reply reply{true, {}, sequence};
  if (!owned || XGetSelectionOwner(display, atoms.clipboard) != window) return reply;
  KeptClipboard kept{DisplayString(display), owned_since, {}};
  if (content.text) kept.data.text = *content.text;
  if (content.png) kept.data.png = *content.png;
  if (content.dib) kept.data.dib = *content.dib;
  reply.kept = std::move(kept);
  return reply;
}

// ICCCM's MULTIPLE: the requestor's property holds pairs of a target and the property for its
// answer; a pair that is not answered gets None for its target.
bool X11Clipboard::Impl::answer_multiple(Window requestor, Atom property, Time requested_at) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, requestor, property, 0, 1024, False, AnyPropertyType, &type,
                         &format, &items, &after, &data) != Success ||
      !data)
    return false;
  std::vector<long> pairs;
  if (format == 32 && items > 0 && items % 2 == 0)
    pairs.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + items);
  XFree(data);
  if (pairs.empty()) return false;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const Atom target = static_cast<Atom>(pairs[i]);
    const Atom into = static_cast<Atom>(pairs[i + 1]);
    const bool answered = target != hand_over_atoms.multiple && into != None &&
                          !(is_text_target(target) && withheld_from(requestor, requested_at)) &&
                          answer(requestor, into, target);
    if (!answered) pairs[i] = None;
  }
  XChangeProperty(display, requestor, property, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()),
                  static_cast<int>(pairs.size()));
  return true;
}

// --- the port ----------------------------------------------------------------------------------

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (Status<> started = impl->start(); !started) return fail(started.error());
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

uint32_t X11Clipboard::sequence_number() {
  Request r{Request::Kind::Sequence};
  return impl_->call(std::move(r)).sequence;
}

std::optional<std::string> X11Clipboard::read_text() {
  Request r{Request::Kind::Read, Form::Text};
  return impl_->call(std::move(r)).bytes;
}

std::optional<std::string> X11Clipboard::read_foreign_text() {
  Request r{Request::Kind::Read, Form::Text, true};
  return impl_->call(std::move(r)).bytes;
}

std::optional<std::string> X11Clipboard::read_png() {
  Request r{Request::Kind::Read, Form::Png};
  return impl_->call(std::move(r)).bytes;
}

std::optional<std::string> X11Clipboard::read_dib() {
  Request r{Request::Kind::Read, Form::Dib};
  return impl_->call(std::move(r)).bytes;
}

uint32_t X11Clipboard::wait_for_change(uint32_t since, velorin::Clock&, Duration limit,
                                       std::stop_token stop) {
  // Every change up to the call is counted first; later ones are told by the thread.
  const uint32_t now = sequence_number();
  if (now != since) return now;
  std::unique_lock lock(impl_->change_mutex);
  impl_->changed.wait_until(lock, stop, Clock::now() + limit,
                            [&] { return impl_->counted != since; });
  return impl_->counted;
}

uintptr_t X11Clipboard::owner() {
  Request r{Request::Kind::Owner};
  return impl_->call(std::move(r)).owner;
}

ClipboardClaim X11Clipboard::claim() {
  Request r{Request::Kind::Claim};
  const Reply reply = impl_->call(std::move(r));
  return {reply.owner, reply.time};
}

uint64_t X11Clipboard::stamp_now() {
  Request r{Request::Kind::ServerTime};
  return impl_->call(std::move(r)).time;
}

uintptr_t X11Clipboard::selection_owner() {
  Request r{Request::Kind::Owner};
  r.primary = true;
  return impl_->call(std::move(r)).owner;
}

std::optional<std::string> X11Clipboard::read_selection_text() {
  Request r{Request::Kind::Read, Form::Text};
  r.primary = true;
  return impl_->call(std::move(r)).bytes;
}

Status<> X11Clipboard::clear() {
  Request r{Request::Kind::Clear};
  if (!impl_->call(std::move(r)).ok) return fail("the clipboard could not be taken over");
  return ok();
}

Status<> X11Clipboard::write(const ClipboardData& data) {
  Request r{Request::Kind::Write, Form::Text, false, data};
  if (!impl_->call(std::move(r)).ok) return fail("the clipboard could not be taken over");
  return ok();
}

uint32_t X11Clipboard::text_reads(uintptr_t reader) {
  Request r{Request::Kind::TextReads};
  r.reader = static_cast<Window>(reader);
  return impl_->call(std::move(r)).count;
}

void X11Clipboard::withhold_text(uintptr_t reader, KeyTime chord, std::chrono::milliseconds limit) {
  Request r{Request::Kind::Withhold};
  r.reader = static_cast<Window>(reader);
  r.limit = limit;
  r.chord = chord;
  (void)impl_->call(std::move(r));
}

void X11Clipboard::hand_over(const std::filesystem::path& keeper) {
  Request r{Request::Kind::HandOver};
  Reply reply = impl_->call(std::move(r));
  // Nothing of ours to keep, or a clipboard manager has it now.
  if (!reply.kept || keeper.empty()) return;
  (void)start_clipboard_keeper(keeper, *reply.kept);
}

Result<uint32_t> X11Clipboard::keep(const ClipboardData& data, unsigned long since) {
  Request r{Request::Kind::Keep, Form::Text, false, data};
  r.stamp = static_cast<Time>(since);
  const Reply reply = impl_->call(std::move(r));
  if (!reply.ok) return fail("another program took the clipboard after that time");
  return reply.sequence;
}

}  // namespace velorin::x11
