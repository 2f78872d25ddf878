#pragma once
// The article extractor on WebKitGTK: a hidden reader view that parses a page's HTML in an
// inert document and runs Mozilla's Readability over it. The view has a web context and web
// process of its own, never the app pages' ones: it loads nothing, navigates nowhere and has no
// command bridge, so a hostile page can reach neither the network nor the program.
#include <chrono>
#include <memory>
#include <string_view>

#include "platform/main_loop.h"
#include "platform/readability.h"

namespace velorin::linux_desktop {

// Readability followed by our article formatter: the body of a function of `html` and `url`.
std::string_view reader_script();

// The script's result, the JSON object {"title", "text"} of two texts; nothing for anything else,
// a result nested deeper than outside JSON may be among it.
std::optional<Article> read_reader_result(std::string_view text);

class WebKitReadability final : public Readability {
 public:
  struct Limits {
    // From the request to the article; a page that takes longer gives none, and its web
    // process is ended.
    std::chrono::milliseconds time_limit{15000};
    // The web process is ended this long after the last request.
    std::chrono::milliseconds idle{5000};
  };

  // On the main thread; nothing starts until the first request.
  explicit WebKitReadability(MainLoop& main_loop, Limits limits);
  explicit WebKitReadability(MainLoop& main_loop) : WebKitReadability(main_loop, Limits{}) {}
  ~WebKitReadability() override;  // main thread
  WebKitReadability(const WebKitReadability&) = delete;
  WebKitReadability& operator=(const WebKitReadability&) = delete;

  std::optional<Article> extract(std::string html, std::string url) override;

  // Main thread: whether the reader view, and so its web process, exists now.
  bool view_alive() const;

  struct Reader;

 private:
  MainLoop& main_loop_;
  Limits limits_;
  std::shared_ptr<Reader> reader_;
};

}  // namespace velorin::linux_desktop
