#pragma once
// The program's windows on GTK 3, each holding one WebKitGTK web view that shows a page of the
// app origin, served from memory by the request handler.
#include <map>
#include <memory>

#include "platform/linux/gl_probe.h"
#include "platform/linux/views.h"
#include "platform/main_loop.h"
#include "platform/windows.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _GdkPixbuf GdkPixbuf;

namespace velorin::linux_desktop {

// GTK measures windows, monitors and the pointer in logical pixels, the port in physical ones:
// every conversion between the two goes through here.
struct PixelScale {
  int factor = 1;
  int32_t to_physical(double logical) const;  // rounded, saturating at the 32-bit range
  int to_logical(int32_t physical) const;     // rounded down
  Rect to_physical(const Rect& logical) const;
};

class WebViewHost final : public ViewHost {
 public:
  // On the main thread, after init_gtk(). Replies given on other threads reach the pages
  // through `main_loop`, which outlives the host and every reply still held elsewhere.
  explicit WebViewHost(MainLoop& main_loop);
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // --- WindowControl ---
  Status<> create(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override;
  Status<> show(const std::string& label) override;
  Status<> hide(const std::string& label) override;
  Status<> focus(const std::string& label) override;
  Status<> unminimize(const std::string& label) override;
  Status<> destroy(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) const override;
  Result<Size> outer_size(const std::string& label) const override;
  Result<Size> inner_size(const std::string& label) const override;
  Result<Position> outer_position(const std::string& label) const override;
  Result<double> scale_factor(const std::string& label) const override;
  Result<double> page_zoom(const std::string& label) const override;
  Status<> set_inner_size(const std::string& label, double width, double height) override;
  Status<> set_min_inner_size(const std::string& label, double width, double height) override;
  Status<> set_outer_position(const std::string& label, Position pos) override;
  Status<> center(const std::string& label) override;
  Status<> set_always_on_top(const std::string& label, bool on_top) override;
  Result<NativeWindow> native_handle(const std::string& label) const override;
  bool see_through(const std::string& label) const override;
  std::optional<PointerDrag> last_drag(const std::string& label) const override;
  void set_default_icon(const std::optional<RgbaImage>& icon) override;

  // --- PageChannel ---
  Status<> emit(const std::string& label, const std::string& event,
                const ordered_json& payload) override;
  void emit_all(const std::string& event, const ordered_json& payload) override;
  void set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) override;
  void set_command_handler(std::function<void(CommandCall)> h) override;
  void set_request_handler(std::function<AppResponse(const AppRequest&)> h) override;
  void set_builtin_guard(BuiltinGuard guard) override;

  // --- DesktopQueries ---
  Result<std::vector<Monitor>> monitors() const override;
  Result<Point> pointer() const override;
  // GTK's dialog icon size, the desktop's large icon.
  int large_icon_size() const override;

  // The GTK window and the web view of a label, or null; for tests that drive a page.
  GtkWidget* gtk_window(const std::string& label) const;
  WebKitWebView* web_view(const std::string& label) const;
  // How the views draw, decided when the first one is made; nothing before.
  std::optional<ViewRendering> rendering() const { return rendering_; }

  // WebKit hands the values of page calls in a script context of its own, which it lets go ten
  // seconds after its last use: the tear-down of its engine would wake the idle program. The host
  // holds the context it was last handed, so that a context WebKit has replaced is torn down when
  // the next one is handed, while the program is busy.
  void keep_script_context(JSCValue* value);

  struct View;

 private:
  friend struct ViewSignals;
  View* find(const std::string& label) const;
  Status<> check_thread() const;
  PixelScale scale_of(const View& view) const;
  void serve(WebKitURISchemeRequest* request);
  void on_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply);
  CommandReply run_builtin(View& view, const std::string& origin, const std::string& name,
                           const std::string& edge);
  Status<> check_builtin(const std::string& label, const std::string& origin,
                         const std::string& command) const;
  // `to_all`: one of the events emit_all sends every page.
  Status<> deliver(View& view, const std::string& event, const ordered_json& payload,
                   bool to_all = false);
  void window_event(const std::string& label, WindowEvent& event);
  void forget(View& view);
  void start_engine();
  // `reason`: WebKit's termination reason.
  void lose_page(View& view, int reason);
  void recover_page(View& view);
  void retry_given_up_page(View& view);

  MainLoop& main_loop_;
  // Made with the first window, so that nothing of the web engine runs before the tray and the
  // hotkeys are up.
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::optional<ViewRendering> rendering_;
  std::map<std::string, std::shared_ptr<View>> views_;
  std::function<void(const std::string&, WindowEvent&)> event_handler_;
  std::function<void(CommandCall)> command_handler_;
  std::function<AppResponse(const AppRequest&)> request_handler_;
  BuiltinGuard builtin_guard_;
  GdkPixbuf* default_icon_ = nullptr;     // our own reference
  JSCContext* script_context_ = nullptr;  // our own reference
};

}  // namespace velorin::linux_desktop
