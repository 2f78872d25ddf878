#include "platform/linux/transcript_window_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "platform/linux/web_policy.h"

namespace velorin::linux_desktop {

struct GtkTranscriptWindows::Window {
  GtkTranscriptWindows* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::function<bool(const std::string&)> on_navigation;
  guint ending = 0;  // the idle source that ends a window whose web process died

  // Every navigation of every frame goes to the handler: frames of the page see the same rules
  // as the page, and a report they forge lacks the window's nonce.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Window*>(data);
    return decide_web_policy(decision, type, [self](const char* uri) {
      return self->on_navigation && self->on_navigation(uri);
    });
  }

  // A window whose page can no longer report goes at once: its handler, and with it the
  // waiting reader's channel, is dropped.
  static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (self->ending) return;
    self->ending = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Window*>(data);
          self->ending = 0;
          (void)self->owner->destroy_here(self->label);
          return G_SOURCE_REMOVE;
        },
        self);
  }
};

GtkTranscriptWindows::GtkTranscriptWindows(MainLoop& main_loop, Options options)
    : main_loop_(main_loop), options_(std::move(options)) {}

GtkTranscriptWindows::~GtkTranscriptWindows() {
  while (!windows_.empty()) (void)destroy_here(windows_.begin()->first);
}

size_t GtkTranscriptWindows::open_windows() const {
  return windows_.size();
}

Status<> GtkTranscriptWindows::create(TranscriptWindowSpec spec) {
  return main_loop_.invoke([&] { return create_here(std::move(spec)); });
}

Status<> GtkTranscriptWindows::destroy(const std::string& label) {
  return main_loop_.invoke([&] { return destroy_here(label); });
}

Status<> GtkTranscriptWindows::create_here(TranscriptWindowSpec spec) {
  if (windows_.count(spec.label)) return fail("a window labelled " + spec.label + " exists");
  auto w = std::make_unique<Window>();
  w->owner = this;
  w->label = spec.label;
  w->on_navigation = std::move(spec.on_navigation);

  // Its own process, its own throw-away storage: nothing of the video site stays.
  w->context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(w->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (options_.proxy) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(options_.proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(w->context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  g_signal_connect(w->context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  w->content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(spec.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE, "allow-modal-dialogs", FALSE,
               "enable-html5-local-storage", FALSE, "enable-html5-database", FALSE, "enable-webgl",
               FALSE, "enable-webaudio", FALSE, "media-playback-requires-user-gesture", TRUE,
               "enable-page-cache", FALSE, "hardware-acceleration-policy",
               WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w->context,
                                         "user-content-manager", w->content, "settings", settings,
                                         nullptr));
  g_object_unref(settings);
  webkit_web_view_set_is_muted(w->view, TRUE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Window::decide_policy), w.get());
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(
      w->view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Window::terminated), w.get());

  w->window = gtk_offscreen_window_new();
  gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
  gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(std::lround(spec.width)),
                              static_cast<int>(std::lround(spec.height)));
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  // Shown, as the page needs, but never seen: kept off the windows that assistive technologies
  // list, which leave out a redundant object. The list takes that role into account only for
  // windows shown after it was made, so it is made first.
  atk_get_root();
  atk_object_set_role(gtk_widget_get_accessible(w->window), ATK_ROLE_REDUNDANT_OBJECT);
  gtk_widget_show_all(w->window);

  WebKitWebView* view = w->view;
  windows_.emplace(spec.label, std::move(w));
  webkit_web_view_load_uri(view, spec.url.c_str());
  return ok();
}

Status<> GtkTranscriptWindows::destroy_here(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + label);
  std::unique_ptr<Window> w = std::move(it->second);
  windows_.erase(it);
  if (w->ending) g_source_remove(w->ending);
  g_signal_handlers_disconnect_by_data(w->view, w.get());
  webkit_web_view_terminate_web_process(w->view);
  gtk_widget_destroy(w->window);
  g_object_unref(w->content);
  g_object_unref(w->context);
  return ok();  // the handler goes with the window
}

}  // namespace velorin::linux_desktop
