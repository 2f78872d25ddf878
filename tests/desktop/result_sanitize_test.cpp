// Hostile Markdown answers in the real result view on WebKitGTK: whatever the model streams, no
// script runs and nothing that could run, load or restyle reaches the answer's DOM, even once
// every element in it was sent load, error, click, focus and mouseover events; markup nested
// without end is shown flat and holds the page for no answer after it. The answers come from a
// fake Gemini API on loopback into a run started directly, as a mode hotkey starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
#include "pipeline/run_start.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webview_host.h"
#include "support/fake_gemini.h"
#include "support/gtk_test_support.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

// What every script and handler in the corpus would do; "$RAN" in a payload stands for it.
constexpr const char* kRan = "window.__pwned=(window.__pwned||0)+1";

// The hostile answers the Chromium test of the view streams, one run each.
const char* const kCorpus[] = {
    "<script>$RAN</script>",
    "Hello <img src=x onerror=\"$RAN\"> world",
    "<svg onload=\"$RAN\"><circle r=5 /></svg>",
    "<svg><script>$RAN</script></svg>",
    "<svg><a xlink:href=\"javascript:$RAN\"><text x=10 y=10>svg link</text></a></svg>",
    "[click me](javascript:$RAN)",
    "[spaced](  JaVaScRiPt:$RAN)",
    "<a href=\"jav&#x09;ascript:$RAN\">entity link</a>",
    "<a href=\"javascript:$RAN\">raw link</a>",
    "![image](javascript:$RAN)",
    "![image](https://tracker.example/pixel.png)",
    "<iframe srcdoc=\"<script>parent.$RAN</script>\"></iframe>",
    "<form action=\"javascript:$RAN\"><input type=submit value=go>"
    "<button formaction=\"javascript:$RAN\">b</button></form>",
    "<style>body{display:none}</style>styled",
    "<details open ontoggle=\"$RAN\">d</details>",
    "<video><source onerror=\"$RAN\"></video>",
    "<object data=\"javascript:$RAN\"></object><embed src=\"javascript:$RAN\">",
    "<meta http-equiv=\"refresh\" content=\"0;url=javascript:$RAN\">",
    "<base href=\"javascript:$RAN//\">[relative](x)",
    "<math><mtext><table><mglyph><style><img src=x onerror=\"$RAN\">",
    "<noscript><p title=\"</noscript><img src=x onerror=$RAN>\">",
    "<div style=\"background:url(javascript:$RAN)\" onclick=\"$RAN\" onmouseover=\"$RAN\">"
    "hover</div>",
    "`<img src=x onerror=$RAN>` in code and\n```html\n<script>$RAN</script>\n```",
    "<select autofocus onfocus=\"$RAN\"><option>x</option></select>",
    "<textarea autofocus onfocus=\"$RAN\"></textarea>",
    // Past the depth where an answer's markup is shown flat.
    "<b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b><b>"
    "<b><b><b><b><b><b><b><b><b><b><img src=x onerror=\"$RAN\"><a href=\"javascript:$RAN\">"
    "deep</a><svg><script>$RAN</script></svg>",
};

std::string with_marker(std::string payload) {
  for (size_t at; (at = payload.find("$RAN")) != std::string::npos;) payload.replace(at, 4, kRan);
  return payload;
}

// The answer as the Gemini API streams it, 9 bytes an event by default, so that tags are cut
// across renders. (A cut inside a UTF-8 sequence cannot happen: the answers are ASCII.)
ScriptedResponse answer_stream(const std::string& answer, size_t bytes = 9,
                               std::chrono::milliseconds gap = {}) {
  std::vector<std::string> events;
  for (size_t at = 0; at < answer.size(); at += bytes) {
    events.push_back(testing::gemini_answer_event(answer.substr(at, bytes)));
  }
  return ScriptedResponse::event_stream(events, gap);
}

// Lets the view render what it received: a task, two frames, a task.
constexpr const char* kSettle = R"(
  await new Promise((resolve) => setTimeout(() =>
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))), 0));
)";

// Everything in the answer's region that could run, load something or restyle the window.
// Sanitised Markdown carries no style attribute at all.
constexpr const char* kDangers = R"(
  const forbidden = ["script", "iframe", "img", "style", "form", "input", "object", "embed",
                     "meta", "base", "link", "frame"];
  const urlAttr = /^(href|xlink:href|src|action|formaction|data|srcdoc)$/i;
  const found = [];
  for (const root of document.querySelectorAll(".content")) {
    for (const el of root.querySelectorAll("*")) {
      const tag = el.localName;
      if (forbidden.includes(tag)) found.push(`<${tag}>`);
      for (const { name, value } of el.attributes) {
        if (/^on/i.test(name)) found.push(`${tag}[${name}]`);
        if (urlAttr.test(name) && /^\s*javascript:/i.test(value.replace(/[\u0000-\u0020]/g, "")))
          found.push(`${tag}[${name}=${value}]`);
        if (name === "style") found.push(`${tag}[style=${value}]`);
      }
    }
  }
)";

class ResultSanitizeTest : public InProcessTest {
 protected:
  void SetUp() override {
    // With a key stored the run goes to the (fake) Gemini API; nothing else may leave the
    // machine.
    testing::InProcessOptions options{
        .config = loopback_config(), .settings = onboarded_settings(), .api_key = "AIza-xss-key"};
    // The page is served without its policy, so that a sanitiser fault shows as a script that
    // ran and not only as markup left in the DOM; the policy can only stop more.
    options.hooks.on_stage = [](ProgramHooks::Stage stage, App& app) {
      if (stage != ProgramHooks::Stage::HostConnected) return;
      app.platform().pages.set_request_handler([&app](const AppRequest& request) {
        AppResponse response = serve_app_request(app.description(), request);
        std::erase_if(response.headers, [](const auto& header) {
          return g_ascii_strcasecmp(header.first.c_str(), "Content-Security-Policy") == 0;
        });
        return response;
      });
    };
    options.hooks.watch_command = [this](CommandCall& call) {
      // A link the view asks to open is only recorded: no browser starts from a test.
      if (call.name != "open_url") return false;
      opened_.push_back(call.args.value("url", std::string()));
      if (call.reply) call.reply(CommandReply{});
      return true;
    };
    start_program(std::move(options));
    if (HasFatalFailure()) return;
    record_run_events();
  }

  std::vector<std::string> opened_;
};

TEST_F(ResultSanitizeTest, NoHostileAnswerRunsScriptOrLeavesUnsafeMarkupInTheView) {
  for (const char* raw : kCorpus) {
    const std::string answer = with_marker(raw);
    SCOPED_TRACE(answer);
    gemini_.stream().push(answer_stream(answer));
    ASSERT_EQ(page("window.__seen = []; delete window.__pwned; return true;"), true);
    start_run(program_->app(),
              RunRequest{.mode = Mode::Summary, .text = "text", .place = Place::Window});
    ASSERT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done" ||
                                                          name === "run:error"))"))
        << "the run never ended";

    const json state = page(std::string(kSettle) + R"(
      const seen = window.__seen;
      const streamed = seen.filter(([n]) => n === "run:text").map(([, p]) => p.chunk).join("");
      const errors = seen.filter(([n]) => n === "run:error").map(([, p]) => p);
      const content = document.querySelectorAll(".content").length;
      const before = window.__pwned ?? 0;
      )" + kDangers + R"(
      const dangers = found;
      // Whatever could still fire a handler or follow a link gets its chance.
      for (const el of document.querySelectorAll(".content *")) {
        for (const type of ["load", "error", "focus", "toggle"]) el.dispatchEvent(new Event(type));
        for (const type of ["mouseover", "click"])
          el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
        if (typeof el.focus === "function") el.focus();
        if (typeof el.click === "function") el.click();
      }
      )" + kSettle + R"(
      return { streamed, errors, content, before, dangers, after: window.__pwned ?? 0,
               origin: location.origin, href: location.href };)");
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["errors"], json::array());
    // The whole answer reached the view and was shown there.
    EXPECT_EQ(state["streamed"], answer);
    EXPECT_GE(state["content"], 1);
    EXPECT_EQ(state["before"], 0) << "a script ran while the answer was shown";
    EXPECT_EQ(state["dangers"], json::array()) << "unsanitised markup in the answer";
    EXPECT_EQ(state["after"], 0) << "a script ran on an event or a click";
    EXPECT_NE(state["href"].get<std::string>().find("view=result"), std::string::npos)
        << "the view left its page: " << state["href"];
  }
  // The only link that may leave the window is an https one.
  for (const std::string& url : opened_) EXPECT_TRUE(url.starts_with("https://")) << url;
}

class DeepAnswerTest : public InProcessTest {
 protected:
  void SetUp() override {
    testing::InProcessOptions options{
        .config = loopback_config(), .settings = onboarded_settings(), .api_key = "AIza-deep-key"};
    options.hooks.watch_command = [this](CommandCall& call) {
      // What Enter copies is only recorded: the clipboard is not the point here.
      if (call.name != "copy_result") return false;
      copied_.push_back(call.args.value("text", std::string()));
      if (call.reply) call.reply(CommandReply{});
      return true;
    };
    start_program(std::move(options));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(count_run_ends());
  }

  // Streams an answer in a run and waits until the view saw it end (`runs` runs so far).
  void stream(ScriptedResponse response, int runs) {
    gemini_.stream().push(std::move(response));
    start_run(program_->app(),
              RunRequest{.mode = Mode::Summary, .text = "text", .place = Place::Window});
    ASSERT_TRUE(page_until("window.__ended >= " + std::to_string(runs), std::chrono::seconds(90)))
        << "the page never saw the run end";
  }

  std::vector<std::string> copied_;
};

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST_F(DeepAnswerTest, MarkupNestedWithoutEndIsShownFlatAndTheAnswerAfterItRendersAndCopies) {
  const std::string image = "![chart](https://example.com/chart.png)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tags never closed", repeated("<b>", 20000) + image},
      {"tags never closed, a paragraph each", repeated("<b>\n\n", 5000) + image},
  };
  int runs = 0;
  for (const auto& [label, answer] : cases) {
    SCOPED_TRACE(label);
    // As a network hands it over, so that the view renders it again and again as it grows.
    ASSERT_NO_FATAL_FAILURE(stream(answer_stream(answer, 400, 5ms), ++runs));
    // How many elements deep the answer's markup goes inside its content element.
    EXPECT_LE(page(std::string(kSettle) + R"(
      const content = document.querySelector(".content");
      let deepest = 0;
      for (const el of content.querySelectorAll("*")) {
        let depth = 0;
        for (let up = el; up !== content; up = up.parentElement) depth++;
        deepest = Math.max(deepest, depth);
      }
      return deepest;)"),
              32);

    const std::string next = "The answer after it.";
    ASSERT_NO_FATAL_FAILURE(stream(answer_stream(next), ++runs));
    // Shown, and done: its footer offers the copy.
    EXPECT_TRUE(page_until(R"(document.querySelector(".content")?.textContent.trim() ===
                              "The answer after it." && document.querySelector(".foot .icon-btn"))"))
        << page("return document.querySelector('#app').innerHTML.slice(0, 400);");
    copied_.clear();
    page(R"(document.activeElement?.blur();
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      return true;)");
    EXPECT_TRUE(pump_until([&] { return !copied_.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(copied_, std::vector<std::string>{next});
  }
}

}  // namespace
}  // namespace velorin::e2e
