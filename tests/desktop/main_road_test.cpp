// The main road on the real Linux desktop, in this process: the program is started as its entry
// point starts it, but with loopback addresses; a mode hotkey is pressed with xdotool over text
// selected in another application; the answer streams from a fake Gemini API (or the fake
// service) into the real result view; the clipboard is given back; the view's copy button and
// an inline answer pasted into the application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/startup.h"
#include "base/config.h"
#include "base/executor.h"
#include "commands/dispatcher.h"
#include "core/app.h"
#include "core/appconfig/assets.h"
#include "core/appconfig/permissions.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "core/windows.h"
#include "net/curl_client.h"
#include "pipeline/capture.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webview_host.h"
#include "platform/linux/x11_clipboard.h"
#include "support/base64_decode.h"
#include "support/fake_gemini.h"
#include "support/fake_service.h"
#include "support/gtk_test_support.h"
#include "support/test_app/test_app_process.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

using ::testing::ElementsAre;

const std::string kSelection =
    "Vilniaus senamiestis \xE2\x80\x93 vienas did\xC5\xBEiausi\xC5\xB3 i\xC5\xA1likusi\xC5\xB3 "
    "senamies\xC4\x8Di\xC5\xB3 Vidurio Europoje.";
// Split inside a list item and inside the inline code, as a stream may split it.
const std::vector<std::string> kMarkdownChunks = {
    "## Santrauka\n\n",
    "- **Senamiestis** yra UNESCO",
    " paveldas\n- Jame `1 500` pastat\xC5\xB3",
};
constexpr const char* kApiKey = "AIza-e2e-test-key";
constexpr const char* kBeforeText = "kas buvo i\xC5\xA1karpin\xC4\x97je \xE2\x9C\x93";

std::string concatenated(const std::vector<std::string>& chunks) {
  std::string out;
  for (const std::string& c : chunks) out += c;
  return out;
}

ClipboardData text_data(const std::string& text) {
  ClipboardData data;
  data.text = text;
  return data;
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// A picture whose every pixel differs from its neighbours, in PNG form by GdkPixbuf.
std::string picture_png(const Picture& picture) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                               picture.height, picture.width * 4, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

Picture test_picture() {
  Picture p{23, 17, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      p.rgba.insert(p.rgba.end(), {static_cast<uint8_t>(x * 11), static_cast<uint8_t>(y * 15),
                                   static_cast<uint8_t>((x * y) % 256), 255});
  return p;
}

// The pixels of a PNG as 8-bit RGBA, decoded by GdkPixbuf.
std::optional<Picture> decode(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<Picture> out;
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    Picture p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const guchar* px = pixels + y * stride + x * channels;
        p.rgba.insert(p.rgba.end(), {px[0], px[1], px[2], channels == 4 ? px[3] : guchar{255}});
      }
    out = std::move(p);
  }
  g_object_unref(loader);
  return out;
}

// Every test starts from an empty data folder in the process's private per-user folders.
class MainRoadTest : public ClipboardSuite {
 protected:
  // Starts the program here as its entry point does, on the real desktop, with the fakes'
  // addresses; returns once the result view listens for runs.
  void start(const Settings& settings, bool with_key) {
    start_program({.config = loopback_config(service_.base()),
                   .settings = settings,
                   .api_key = with_key ? std::optional<std::string>(kApiKey) : std::nullopt});
    if (HasFatalFailure()) return;
    record_run_events();
  }

  std::optional<testing::SeenCall> called(const std::string& label, const std::string& name) const {
    return program_->called(label, name);
  }

  std::vector<std::string> events_seen() {
    std::vector<std::string> names;
    for (const json& e : page("return window.__seen;")) names.push_back(e[0]);
    return names;
  }

  void press(const std::string& keys) {
    ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
  }

  // Presses the summary's hotkey over the selection and waits until the view shows the
  // finished answer.
  void run_summary() {
    open_source(kSelection);
    if (HasFatalFailure()) return;
    press("ctrl+shift+1");
    ASSERT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done" ||
                                                          name === "run:error") &&
        [...document.querySelectorAll(".foot button")].some((b) => b.title === "Copy"))"))
        << "events seen: " << ::testing::PrintToString(events_seen());
  }

  void check_summary_shown() {
    const json seen = page("return window.__seen;");
    std::vector<std::string> names;
    std::string streamed;
    for (const json& e : seen) {
      names.push_back(e[0]);
      if (e[0] == "run:text") streamed += e[1]["chunk"].get<std::string>();
      EXPECT_EQ(e[1]["runId"], seen[0][1]["runId"]) << e[0];
    }
    EXPECT_THAT(names, ElementsAre("run:start", "run:text", "run:text", "run:text", "run:done"));
    EXPECT_EQ(seen[0][1]["mode"], "santrauka");
    EXPECT_EQ(seen[0][1]["original"], kSelection);
    EXPECT_EQ(seen[0][1]["place"], "window");
    EXPECT_EQ(streamed, concatenated(kMarkdownChunks));

    // Rendered as Markdown, not shown as its source.
    const json content = page(R"(
      const c = document.querySelector(".content");
      return {
        heading: c.querySelector("h2")?.textContent ?? null,
        strong: c.querySelector("li strong")?.textContent ?? null,
        code: c.querySelector("li code")?.textContent ?? null,
        items: [...c.querySelectorAll("ul > li")].map((li) => li.textContent),
        text: c.textContent,
      };)");
    EXPECT_EQ(content["heading"], "Santrauka");
    EXPECT_EQ(content["strong"], "Senamiestis");
    EXPECT_EQ(content["code"], "1 500");
    EXPECT_EQ(content["items"],
              (json{"Senamiestis yra UNESCO paveldas", "Jame 1 500 pastat\xC5\xB3"}));
    const std::string text = content["text"];
    for (const char* marker : {"##", "**", "`"})
      EXPECT_EQ(text.find(marker), std::string::npos) << marker << " in " << text;

    EXPECT_TRUE(visible("result"));
    GdkWindow* window = gtk_widget_get_window(host_->gtk_window("result"));
    EXPECT_TRUE(window && gdk_window_is_viewable(window));
  }

  // The result view as WebKit draws it, and the whole screen once the window shows it.
  void keep_screenshots(const std::string& name) {
    struct Shot {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<Shot*>(data);
          s->surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          s->done = true;
        },
        &shot);
    ASSERT_TRUE(pump_until([&] { return shot.done; }));
    ASSERT_NE(shot.surface, nullptr);
    const std::string path = (artifacts_dir() / (name + "-view.png")).string();
    EXPECT_EQ(cairo_surface_write_to_png(shot.surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot.surface);

    // The window on the screen catches up with its page a little later.
    keep_screenshot("result", name);
  }

  testing::FakeService service_;
};

// The route follows the stored key; what the clipboard held before comes back either way.
struct RoadCase {
  const char* name;
  bool with_key;
  bool image_before;
};

void PrintTo(const RoadCase& c, std::ostream* out) {
  *out << c.name;
}

class MainRoad : public MainRoadTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(MainRoad, TheSelectionIsAnsweredInTheResultWindowAndTheClipboardComesBack) {
  const RoadCase& c = GetParam();
  start(onboarded_settings(), c.with_key);
  if (HasFatalFailure()) return;
  if (c.with_key)
    gemini_.stream().push(testing::gemini_answer_stream(kMarkdownChunks, 30ms));
  else
    service_.generate().push(testing::gemini_answer_stream(kMarkdownChunks, 30ms));

  const Picture picture = test_picture();
  ClipboardData before;
  if (c.image_before)
    before.png = picture_png(picture);
  else
    before.text = kBeforeText;
  ASSERT_TRUE(clipboard_->write(before));

  run_summary();
  if (HasFatalFailure()) return;
  check_summary_shown();
  keep_screenshots(std::string("main-road-") + c.name);

  // The selected text reached the back end the route chose, and only that one.
  if (c.with_key) {
    const auto streams = gemini_streams();
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_NE(streams[0].header("x-goog-api-key"), nullptr);
    EXPECT_EQ(*streams[0].header("x-goog-api-key"), kApiKey);
    const json body = json::parse(streams[0].body);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "Text:\n" + kSelection);
    EXPECT_TRUE(service_.requests_to("/v1/generate").empty());
  } else {
    const auto generate = service_.requests_to("/v1/generate");
    ASSERT_EQ(generate.size(), 1u);
    const json body = json::parse(generate[0].body);
    EXPECT_EQ(body["text"], kSelection);
    EXPECT_EQ(body["mode"], "santrauka");
    EXPECT_TRUE(gemini_streams().empty());
  }

  // Read from a connection other than the program's: exactly what was there before.
  if (c.image_before) {
    std::optional<Picture> back;
    EXPECT_TRUE(pump_until([&] {
      auto png = clipboard_->read_png();
      back = png ? decode(*png) : std::nullopt;
      return back.has_value();
    })) << "no image on the clipboard";
    if (back) {
      EXPECT_EQ(back->width, picture.width);
      EXPECT_EQ(back->height, picture.height);
      EXPECT_TRUE(back->rgba == picture.rgba) << "the pixels differ";
    }
    EXPECT_EQ(clipboard_->read_text(), std::nullopt);
  } else {
    std::optional<std::string> back;
    EXPECT_TRUE(pump_until([&] { return (back = clipboard_->read_text()) == kBeforeText; }))
        << "the clipboard holds " << ::testing::PrintToString(back);
    EXPECT_EQ(clipboard_->read_png(), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, MainRoad,
                         ::testing::Values(RoadCase{"gemini-text-before", true, false},
                                           RoadCase{"service-image-before", false, true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(MainRoadTest, CopyPutsTheAnswerOnTheClipboard) {
  start(onboarded_settings(), true);
  if (HasFatalFailure()) return;
  gemini_.stream().push(testing::gemini_answer_stream(kMarkdownChunks, 30ms));
  ASSERT_TRUE(clipboard_->write(text_data(kBeforeText)));
  run_summary();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pump_until([&] { return clipboard_->read_text() == kBeforeText; }));

  ASSERT_EQ(page(R"(
    const copy = [...document.querySelectorAll(".foot button")].find((b) => b.title === "Copy");
    copy.click();
    return true;)"),
            true);
  ASSERT_TRUE(pump_until([&] {
    const std::optional<testing::SeenCall> copy = called("result", "copy_result");
    return copy && copy->reply;
  })) << "the view never called copy_result";
  const CommandReply reply = *called("result", "copy_result")->reply;
  ASSERT_TRUE(reply.ok) << "copy_result failed: " << reply.error;
  std::optional<std::string> now;
  EXPECT_TRUE(pump_until([&] {
    return (now = clipboard_->read_text()) == concatenated(kMarkdownChunks);
  })) << "the clipboard holds "
      << ::testing::PrintToString(now);
}

TEST_F(MainRoadTest, AnInlineAnswerIsPastedIntoTheApplication) {
  Settings settings = onboarded_settings();
  settings.modes[Mode::Proofread].place = Place::Inline;
  start(settings, true);
  if (HasFatalFailure()) return;
  gemini_.stream().push(
      testing::gemini_answer_stream({"\n\xC4\x8Cia yra ", "i\xC5\xA1taisytas tekstas.\n"}, 30ms));
  ASSERT_TRUE(clipboard_->write(text_data(kBeforeText)));

  const std::string original = "Cia yra klaidingas tekstas";
  open_source(original);
  if (HasFatalFailure()) return;
  press("ctrl+shift+8");

  std::optional<std::string> inserted;
  ASSERT_TRUE(pump_until(
      [&] { return inserted || (inserted = source_->next_insertion(5ms)).has_value(); }, 30s))
      << "nothing was pasted; events seen: " << ::testing::PrintToString(events_seen());
  // The answer without the blank lines around it.
  EXPECT_EQ(*inserted, "\xC4\x8Cia yra i\xC5\xA1taisytas tekstas.");

  const auto streams = gemini_streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(json::parse(streams[0].body)["contents"][0]["parts"][0]["text"], "Text:\n" + original);

  std::optional<std::string> back;
  EXPECT_TRUE(pump_until([&] { return (back = clipboard_->read_text()) == kBeforeText; }))
      << "the clipboard holds " << ::testing::PrintToString(back);
  EXPECT_TRUE(pump_until([&] { return !app_->clipboard_busy().load(); }));
  // A pasted answer shows nothing.
  EXPECT_FALSE(visible("result"));
  EXPECT_THAT(events_seen(), ::testing::IsEmpty());
  EXPECT_TRUE(save_screenshot("inline-paste"));
}

}  // namespace
}  // namespace velorin::e2e

namespace velorin::e2e {
namespace {

// The mode menu's page, asked until `condition` (an expression) holds.
bool menu_until(WebViewHost& host, const std::string& condition,
                std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    WebKitWebView* menu = host.web_view("menu");
    auto result = menu ? run_js(menu, "return !!(" + condition + ");") : Result<json>(json());
    if (result && *result == true) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    pump_until([] { return false; }, 20ms);
  }
}

TEST_F(MainRoadTest, TheMenuHotkeyOverASelectionOpensTheMenuAndAPickStreamsTheAnswer) {
  start(onboarded_settings(), true);
  if (HasFatalFailure()) return;
  gemini_.stream().push(testing::gemini_answer_stream(kMarkdownChunks, 30ms));
  open_source(kSelection);
  if (HasFatalFailure()) return;
  press("ctrl+space");
  ASSERT_TRUE(pump_until([&] { return visible("menu"); }, 30s)) << "the menu never showed";
  ASSERT_TRUE(
      menu_until(*host_, R"(document.querySelector('.menu-list [data-mode="santrauka"]'))"));
  EXPECT_TRUE(menu_until(
      *host_,
      R"(document.querySelector('.menu-title').textContent === "What to do with the text?")"));
  ASSERT_TRUE(run_js(host_->web_view("menu"),
                     R"(document.querySelector('[data-mode="santrauka"]').click(); return true;)"));
  ASSERT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done" ||
                                                        name === "run:error") &&
      [...document.querySelectorAll(".foot button")].some((b) => b.title === "Copy"))"))
      << "events seen: " << ::testing::PrintToString(events_seen());
  check_summary_shown();
  EXPECT_FALSE(visible("menu")) << "the pick left the menu open";
}

TEST_F(MainRoadTest, TheSnipHotkeyADragAndAPickSendTheAreasImage) {
  start(onboarded_settings(), true);
  if (HasFatalFailure()) return;
  gemini_.stream().push(testing::gemini_answer_stream(kMarkdownChunks, 30ms));
  open_source(kSelection);
  if (HasFatalFailure()) return;
  press("ctrl+alt+space");
  ASSERT_TRUE(pump_until([&] { return visible("snip"); }, 30s)) << "the snip window never showed";
  WebKitWebView* snip = host_->web_view("snip");
  ASSERT_NE(snip, nullptr);
  const auto ready = [&] {
    auto r = run_js(snip, R"(return !!document.querySelector(".snip-dim") &&
                                   document.hasFocus();)");
    return r && *r == true;
  };
  ASSERT_TRUE(pump_until(ready, 30s)) << "the snip window has no focus";
  // The drag goes through XTest, as a user's hand would.
  ASSERT_EQ(std::system("xdotool mousemove 300 300 mousedown 1 mousemove 400 350 "
                        "mousemove 520 410 mouseup 1"),
            0);
  ASSERT_TRUE(menu_until(*host_, R"(document.querySelector('.menu-title')?.textContent ===
                 "What to do with the screen area?")"))
      << "the menu never opened for the image";
  EXPECT_FALSE(visible("snip"));
  ASSERT_TRUE(run_js(host_->web_view("menu"),
                     R"(document.querySelector('[data-mode="santrauka"]').click(); return true;)"));
  ASSERT_TRUE(pump_until([&] { return !gemini_streams().empty(); }, 30s))
      << "no image request reached the API";
  const json body = json::parse(gemini_streams()[0].body);
  const json& parts = body["contents"][0]["parts"];
  const auto image = std::find_if(parts.begin(), parts.end(),
                                  [](const json& p) { return p.contains("inline_data"); });
  ASSERT_NE(image, parts.end()) << body.dump();
  EXPECT_EQ((*image)["inline_data"]["mime_type"], "image/png");
  // 220 x 110 page pixels on a screen of scale 1.
  const std::string png =
      testing::decode_base64((*image)["inline_data"]["data"].get<std::string>());
  ASSERT_FALSE(png.empty());
  auto picture = decode(png);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 220);
  EXPECT_EQ(picture->height, 110);
  // The answer about the image arrives like any other.
  EXPECT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done"))"))
      << "events seen: " << ::testing::PrintToString(events_seen());
}

// The shared-memory segments of this process of `at_least` bytes or more, by id: cairo's X
// shared-memory pool of a 1920x1080 frame is 64 MiB, its pool of an image of one to two
// megabytes 16 MiB; the snip window's capture takes 8 MiB and gives it back at once.
constexpr unsigned long long kFramePool = 32ull << 20;
constexpr unsigned long long kAnyImagePool = 16ull << 20;
std::vector<std::string> frame_pools(unsigned long long at_least = kFramePool) {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> ids;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/SYSV") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, device, id;
    fields >> range >> perms >> offset >> device >> id;
    const auto dash = range.find('-');
    const auto from = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto to = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (to - from >= at_least) ids.push_back(id);
  }
  return ids;
}

TEST_F(MainRoadTest, TheSnipWindowShownAgainDrawsThroughThePoolOfItsFirstShow) {
  start(onboarded_settings(), true);
  if (HasFatalFailure()) return;
  WebKitWebView* snip = host_->web_view("snip");
  ASSERT_NE(snip, nullptr);
  // Its X window made before its first show, as by anyone who asks for its handle: it is made at
  // the window's first size, and the size it is shown at is carried out only after the show.
  ASSERT_TRUE(host_->native_handle("snip"));
  // Shown with the page's own cursor set, which the engine makes anew from its image each time.
  const auto shown = [&] {
    press("ctrl+alt+space");
    if (!pump_until([&] { return visible("snip"); }, 30s)) return false;
    return pump_until(
        [&] {
          auto r = run_js(snip, R"(return !!document.querySelector(".snip-dim") &&
                                         document.hasFocus();)");
          GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(snip));
          GdkCursor* cursor = window ? gdk_window_get_cursor(window) : nullptr;
          return r && *r == true && cursor &&
                 gdk_cursor_get_cursor_type(cursor) == GDK_CURSOR_IS_PIXMAP &&
                 !frame_pools().empty();
        },
        30s);
  };
  ASSERT_TRUE(shown()) << "the snip window did not show with its cursor and a drawn frame";
  const std::vector<std::string> first = frame_pools(kAnyImagePool);
  press("Escape");
  ASSERT_TRUE(pump_until([&] { return !visible("snip"); }, 30s)) << "Escape left the snip window";
  ASSERT_TRUE(shown()) << "the snip window did not show again";
  // A pool made anew would be written into fresh pages at every opening, on the main thread; so
  // would a kept image of the window's size made only at the second show.
  for (const std::string& id : first)
    EXPECT_THAT(frame_pools(kAnyImagePool), ::testing::Contains(id))
        << "a pool of the first show was given back";
}

}  // namespace
}  // namespace velorin::e2e
