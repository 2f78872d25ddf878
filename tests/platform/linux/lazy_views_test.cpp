// The stand-ins for the web views: nothing of WebKit is made before a view is needed, what was
// set before reaches the real views, and calls off the main thread load nothing.
#include "platform/linux/lazy_views.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/linux/main_loop.h"
#include "platform/linux/webview_host.h"
#include "support/gtk_test_support.h"
#include "support/window_spec.h"

namespace velorin::linux_desktop {
namespace {

using test_support::article_page;
using test_support::ensure_gtk;
using test_support::extract_on_worker;
using test_support::pump_until;

WindowSpec hidden_window(const std::string& label) {
  return testing::page_window_spec(label);
}

class LazyViewsTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_gtk(); }
  // Declared before the loader, which is built from it and so must be destroyed first.
  GtkMainLoop loop;
  ViewsLoader loader{loop};
};

TEST_F(LazyViewsTest, TheFirstWindowLoadsTheViewsAndTheHandlersGivenBeforeServeIt) {
  LazyWindowHost host(loop, loader);
  std::vector<std::string> served;
  // Given while no view exists, so it can only be called if the host passes it on when the views
  // are loaded.
  host.set_request_handler([&](const AppRequest& request) {
    served.push_back(request.path);
    return AppResponse{
        200,
        {{"Content-Type", "text/html; charset=utf-8"}, {"Access-Control-Allow-Origin", kAppOrigin}},
        "<!doctype html><p>page</p>"};
  });
  // Asking whether a window exists, or telling every window, needs no views.
  EXPECT_FALSE(host.exists("result"));
  host.emit_all("settings:changed", ordered_json::object());
  EXPECT_FALSE(loader.loaded());

  auto created = host.create(hidden_window("result"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(loader.loaded());
  EXPECT_TRUE(host.exists("result"));
  // The page is requested while the loop turns, not inside create. The assertion also keeps
  // front() from being called on an empty list.
  ASSERT_TRUE(pump_until([&] { return !served.empty(); }));
  EXPECT_EQ(served.front(), "/index.html");
  EXPECT_TRUE(host.destroy("result"));
  EXPECT_FALSE(host.exists("result"));
}

TEST_F(LazyViewsTest, TheIconGivenBeforeReachesTheWindowsAndItsSizeNeedsNoViews) {
  LazyWindowHost host(loop, loader);
  // Kept to compare with the real host's answer below: the size given without views must be the
  // same one.
  const int size = host.large_icon_size();
  EXPECT_FALSE(loader.loaded());
  RgbaImage icon;
  icon.width = 16;
  icon.height = 16;
  // Four bytes for each pixel, 16 * 16 * 4 = 1024 in all.
  icon.pixels.assign(16 * 16 * 4, 0x80);
  host.set_default_icon(icon);
  EXPECT_FALSE(loader.loaded());

  auto created = host.create(hidden_window("menu"));
  ASSERT_TRUE(created) << created.error();
  // The loader holds the host through a more general type. The cast gives null for another type,
  // so it is checked before gtk_window and large_icon_size are used.
  auto* real = dynamic_cast<WebViewHost*>(loader.get()->windows.get());
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->large_icon_size(), size);
  // GTK keeps ownership of this pixbuf, so it is not released here. Its width of 16 ties it to the
  // icon set before any window existed.
  GdkPixbuf* shown = gtk_window_get_icon(GTK_WINDOW(real->gtk_window("menu")));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 16);
  EXPECT_TRUE(host.destroy("menu"));
}

TEST_F(LazyViewsTest, OffTheMainThreadWindowCallsFailAndLoadNothing) {
  LazyWindowHost host(loop, loader);
  // All three start as the opposite of what is expected (success, a list, true), so the checks
  // pass only if the worker's calls really replaced them.
  Status<> created = ok();
  Result<std::vector<Monitor>> monitors = std::vector<Monitor>{};
  bool exists = true;
  std::thread worker([&] {
    created = host.create(hidden_window("menu"));
    monitors = host.monitors();
    exists = host.exists("menu");
  });
  // Joined without turning the loop: the calls have to fail by themselves, since one that waited
  // for the main thread would hang here.
  worker.join();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "window operation off the main thread");
  EXPECT_FALSE(monitors);
  EXPECT_FALSE(exists);
  EXPECT_FALSE(loader.loaded());
}

TEST_F(LazyViewsTest, TheReaderLoadsTheViewsOnTheMainThreadForAWorker) {
  LazyReadability reader(loop, loader);
  // On the main thread the reader would wait on itself: it answers none and loads nothing.
  EXPECT_FALSE(reader.extract("<p>x</p>", "https://example.com/").has_value());
  EXPECT_FALSE(loader.loaded());

  // The same reader that just refused on the main thread now has to answer, so the refusal must
  // leave it usable.
  const std::optional<Article> article =
      extract_on_worker(reader, article_page(""), "https://example.com/river");
  EXPECT_TRUE(loader.loaded());
  ASSERT_TRUE(article.has_value());
  EXPECT_EQ(article->title, "River town");
}

}  // namespace
}  // namespace velorin::linux_desktop
