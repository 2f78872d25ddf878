// The page bridge: events to the pages, and the calls the pages make.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>

#include "platform/app_origin.h"
#include "platform/linux/page_protocol.h"
#include "platform/linux/webview_host_internal.h"

namespace velorin::linux_desktop {

namespace {

// The reply channel of one page call. It answers once: a second reply is dropped, a call whose
// last holder goes away unanswered is answered with an error, and a reply for a window that is
// gone is dropped. Whatever thread replies, the page is answered on the main thread: at once
// when the reply is given there, else through the main loop's queue, in the order of posting
// with everything else sent there.
class PendingReply {
 public:
  PendingReply(MainLoop& main_loop, std::string name, WebKitScriptMessageReply* reply,
               JSCContext* context, std::weak_ptr<WebViewHost::View> view)
      : main_loop_(main_loop),
        name_(std::move(name)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        view_(std::move(view)) {}
  ~PendingReply() {
    if (!done_.exchange(true))
      deliver(CommandReply{false, nullptr, "Command " + name_ + " ended without a reply"});
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(CommandReply reply) {
    if (done_.exchange(true)) return;
    deliver(std::move(reply));
  }

 private:
  void deliver(CommandReply reply) {
    auto answer = [text = reply_envelope(reply), message = reply_, context = context_,
                   view = view_] {
      if (auto shown = view.lock()) {
        --shown->bridge.unanswered;
        // The events sent before the reply reach the page before it, as a replay expects.
        send_held_events(*shown);
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(message, value);
        g_object_unref(value);
      }
      webkit_script_message_reply_unref(message);
      g_object_unref(context);
    };
    if (main_loop_.on_main_thread())
      answer();
    else
      main_loop_.post(std::move(answer));
  }

  MainLoop& main_loop_;
  const std::string name_;
  WebKitScriptMessageReply* const reply_;
  JSCContext* const context_;
  const std::weak_ptr<WebViewHost::View> view_;
  std::atomic<bool> done_{false};
};

std::optional<GdkWindowEdge> parse_edge(const std::string& edge) {
  static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
      {"n", GDK_WINDOW_EDGE_NORTH},       {"s", GDK_WINDOW_EDGE_SOUTH},
      {"e", GDK_WINDOW_EDGE_EAST},        {"w", GDK_WINDOW_EDGE_WEST},
      {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  for (const auto& [name, value] : kEdges)
    if (edge == name) return value;
  return std::nullopt;
}

// Where on the screen the event put the pointer, in physical pixels.
Point physical_root(const WebViewHost::View& view, const GdkEventButton& event) {
  const double scale = gtk_widget_get_scale_factor(view.window);
  return Point{event.x_root * scale, event.y_root * scale};
}

}  // namespace

// --- the press a drag follows ---

void note_press(WebViewHost::View& view, const GdkEventButton& event) {
  if (event.type != GDK_BUTTON_PRESS) return;
  view.bridge.pressed = true;
  view.bridge.button = event.button;
  view.bridge.x_root = event.x_root;
  view.bridge.y_root = event.y_root;
  view.bridge.press_time = event.time;
  if (event.button == GDK_BUTTON_PRIMARY) {
    view.bridge.left_pressed = physical_root(view, event);
    view.bridge.left_released.reset();
  }
}

void note_release(WebViewHost::View& view, const GdkEventButton& event) {
  if (event.button == GDK_BUTTON_PRIMARY && view.bridge.left_pressed && !view.bridge.left_released)
    view.bridge.left_released = physical_root(view, event);
  let_go_press(view);
}

void let_go_press(WebViewHost::View& view) {
  view.bridge.pressed = false;
}

std::optional<PointerDrag> WebViewHost::last_drag(const std::string& label) const {
  if (!check_thread()) return std::nullopt;
  const View* view = find(label);
  if (!view || !view->bridge.left_pressed || !view->bridge.left_released) return std::nullopt;
  return PointerDrag{*view->bridge.left_pressed, *view->bridge.left_released};
}

// --- events to pages ---

Status<> WebViewHost::emit(const std::string& label, const std::string& event,
                           const ordered_json& payload) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  return deliver(*view, event, payload);
}

void WebViewHost::emit_all(const std::string& event, const ordered_json& payload) {
  if (!check_thread()) return;
  for (auto& [label, view] : views_) (void)deliver(*view, event, payload, true);
}

// An event goes to the page with the others of the main loop's turn, in one page call at the
// turn's end: a streamed answer's pieces arrive many to a turn, and each call costs the page a
// function made from its text, a message and a parse. Order is kept, and whatever else the host
// sends the page (a reply, a reveal, a blank) sends the held events first.
//
// A page given up on that gets its events only as they are sent has none: the events sent to its
// window wait for the page loaded again at the window's next use, which waits for them (see
// retry_given_up_page), and so does an event to every page sent meanwhile, without being waited
// for.
Status<> WebViewHost::deliver(View& view, const std::string& event, const ordered_json& payload,
                              bool to_all) {
  const char* uri = webkit_web_view_get_uri(view.web_view);
  const bool kept = events_held(view);
  if (!kept && (!uri || !allow_app_navigation(uri)))
    return fail("the page of " + view.spec.label + " is not on the app origin");
  if (auto allowed = check_builtin(view.spec.label, kAppOrigin, kBuiltinListen); !allowed)
    return allowed;
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr))
    return fail("event name is not UTF-8");
  if (kept && !to_all &&
      std::find(view.bridge.held_names.begin(), view.bridge.held_names.end(), event) ==
          view.bridge.held_names.end())
    view.bridge.held_names.push_back(event);
  if (!view.bridge.held_events.empty()) view.bridge.held_events += ',';
  view.bridge.held_events += '[';
  view.bridge.held_events += dump_compact(json(event));
  view.bridge.held_events += ',';
  view.bridge.held_events += dump_compact(payload);
  view.bridge.held_events += ']';
  if (!view.bridge.held_send_posted) {
    view.bridge.held_send_posted = true;
    main_loop_.post([held = view.weak_from_this()] {
      if (auto view = held.lock()) send_held_events(*view);
    });
  }
  return ok();
}

// WebKit reads the arguments during the call but never takes their floating reference: held
// here and let go after it, or every event ever sent would stay in memory.
GVariant* events_argument(const std::string& events) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "events", g_variant_new_string(events.c_str()));
  return g_variant_ref_sink(g_variant_builder_end(&arguments));
}

// Events and payloads travel as an argument of a fixed function, never as script text.
void send_held_events(WebViewHost::View& view) {
  view.bridge.held_send_posted = false;
  if (view.bridge.held_events.empty() || events_held(view)) return;
  const std::string events = "[" + view.bridge.held_events + "]";
  view.bridge.held_events.clear();
  view.bridge.held_names.clear();
  // A page that went elsewhere since gets none of them.
  const char* uri = webkit_web_view_get_uri(view.web_view);
  if (!uri || !allow_app_navigation(uri)) return;
  GVariant* held = events_argument(events);
  webkit_web_view_call_async_javascript_function(view.web_view, kEmitEventsFunctionBody, -1, held,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(held);
}

// --- calls from pages ---

Status<> WebViewHost::check_builtin(const std::string& label, const std::string& origin,
                                    const std::string& command) const {
  if (!builtin_guard_) return fail(not_allowed_by_acl(command));
  return builtin_guard_(label, origin, command);
}

void WebViewHost::keep_script_context(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  if (context == script_context_) return;
  if (script_context_) g_object_unref(script_context_);
  script_context_ = JSC_CONTEXT(g_object_ref(context));
}

void WebViewHost::on_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto it = views_.find(view.spec.label);
  if (it == views_.end() || it->second.get() != &view) return;  // unanswered: WebKit says undefined
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  keep_script_context(value);
  ++view.bridge.calls;
  ++view.bridge.unanswered;  // until its PendingReply answers
  auto message = parse_page_message(text);
  const std::string name = message ? message->name : std::string("?");
  auto pending = std::make_shared<PendingReply>(
      main_loop_, name, reply, jsc_value_get_context(value), std::weak_ptr<View>(it->second));
  if (!message) {
    pending->send(CommandReply{false, nullptr, message.error()});
    return;
  }
  // The origin is the page the view shows now, never anything the page says about itself.
  const char* uri = webkit_web_view_get_uri(view.web_view);
  if (!uri || !allow_app_navigation(uri)) {
    pending->send(CommandReply{false, nullptr, not_allowed_by_acl(name)});
    return;
  }
  if (message->kind == PageMessage::Kind::Builtin) {
    pending->send(run_builtin(view, kAppOrigin, message->name, message->edge));
    return;
  }
  auto handler = command_handler_;
  if (!handler) {
    pending->send(CommandReply{false, nullptr, "Command " + name + " not found"});
    return;
  }
  handler(CommandCall{view.spec.label, message->name, std::move(message->args),
                      [pending](CommandReply r) { pending->send(std::move(r)); }});
}

CommandReply WebViewHost::run_builtin(View& view, const std::string& origin,
                                      const std::string& name, const std::string& edge) {
  const bool known = name == kBuiltinStartDragging || name == kBuiltinStartResizeDragging ||
                     name == kBuiltinToggleMaximize;
  if (!known) return CommandReply{false, nullptr, not_allowed_by_acl(name)};
  if (auto allowed = check_builtin(view.spec.label, origin, name); !allowed)
    return CommandReply{false, nullptr, allowed.error()};
  GtkWindow* window = GTK_WINDOW(view.window);
  if (name == kBuiltinToggleMaximize) {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return CommandReply{};
  }
  std::optional<GdkWindowEdge> resize_edge;
  if (name == kBuiltinStartResizeDragging) {
    resize_edge = parse_edge(edge);
    if (!resize_edge) return CommandReply{false, nullptr, "invalid resize edge " + edge};
  }
  // Only while the press that asked for it is held; after its release there is nothing for the
  // window manager to follow.
  if (!view.bridge.pressed || !gtk_widget_get_visible(view.window)) return CommandReply{};
  const int x = static_cast<int>(view.bridge.x_root), y = static_cast<int>(view.bridge.y_root);
  // From here on the window manager and the user decide the window's geometry.
  forget_requests(view);
  if (resize_edge)
    gtk_window_begin_resize_drag(window, *resize_edge, static_cast<int>(view.bridge.button), x, y,
                                 view.bridge.press_time);
  else
    gtk_window_begin_move_drag(window, static_cast<int>(view.bridge.button), x, y,
                               view.bridge.press_time);
  // Hand the pointer to the window manager now, not at the loop's next turn.
  gdk_display_flush(gtk_widget_get_display(view.window));
  view.bridge.pressed = false;
  return CommandReply{};
}
}  // namespace velorin::linux_desktop
