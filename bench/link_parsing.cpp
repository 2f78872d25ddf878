/*
 * Measures two pure functions in process, with no window or network: the URL parser and the link
 * recogniser. The parser's inputs are read from disk before any clock starts, so file and JSON
 * work stay out of the figures. Each pass adds one sample to its figure, and results are counted
 * so that a run which recognised nothing, or the wrong thing, returns an error instead of a speed.
 */
#include "link_parsing.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/url.h"
#include "pipeline/link/detect_link.h"

namespace velorin::bench {
namespace {

struct Input {
  std::string input;
  std::optional<url::Url> base;
};

Result<std::vector<Input>> load_inputs() {
  std::filesystem::path dir =
      std::filesystem::path(VELORIN_SOURCE_DIR) / ".." / "shared" / "testdata";
  // The variable replaces the whole testdata directory, so it must itself hold
  // url/urltestdata.json.
  if (const char* env = std::getenv("VELORIN_TESTDATA")) dir = env;
  std::ifstream file(dir / "url" / "urltestdata.json");
  if (!file) return fail("no URL test data in " + (dir / "url").string());
  std::stringstream text;
  text << file.rdbuf();
  std::vector<Input> inputs;
  for (const auto& t : nlohmann::json::parse(text.str())) {
    // The array mixes plain strings, which are remarks, with the test cases.
    if (!t.is_object()) continue;
    Input in{t["input"].get<std::string>(), std::nullopt};
    // A null base leaves the optional empty, and the parser then gets a null pointer.
    if (t["base"].is_string()) in.base = url::parse(t["base"].get<std::string>());
    inputs.push_back(std::move(in));
  }
  return inputs;
}

// Runs the body once; the caller must pass the number of calls the body really makes. 1000 calls
// in 0.5 s give 2000.
template <class F>
double per_second(size_t calls, F&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(calls) / took.count();
}

}  // namespace

Result<std::vector<Figure>> measure_link_parsing(const LinkParsingOptions& options) {
  auto inputs = load_inputs();
  if (!inputs) return fail(inputs.error());
  std::vector<Figure> figures;

  Figure parses{"url parse, web-platform-tests inputs", "parses/s", {}};
  size_t parsed = 0;
  for (int pass = 0; pass < options.passes; ++pass) {
    parses.samples.push_back(per_second(inputs->size() * options.rounds, [&] {
      for (int r = 0; r < options.rounds; ++r)
        for (const auto& in : *inputs)
          parsed += url::parse(in.input, in.base ? &*in.base : nullptr).has_value();
    }));
  }
  // Many inputs are invalid on purpose, so only a total of zero counts as failure.
  if (parsed == 0) return fail("the URL parser parsed none of the inputs");
  figures.push_back(std::move(parses));

  const std::string head = "https://www.example.com/";
  // The head has 24 characters, so 2024 letters fill the address to exactly 2048 bytes.
  const std::string address = head + std::string(2048 - head.size(), 'a');
  std::string prose;
  while (prose.size() < 2048) prose += "Selected text of an ordinary paragraph, read as it is. ";
  prose.resize(2048);
  const int calls = options.rounds * 1000;
  struct Text {
    const char* name;
    const std::string* text;
    bool expect_link;
  };
  for (const auto& [name, text, expect_link] :
       {Text{"detect_link, 2048-byte address", &address, true},
        Text{"detect_link, 2048-byte paragraph", &prose, false}}) {
    Figure figure{name, "calls/s", {}};
    size_t found = 0;
    for (int pass = 0; pass < options.passes; ++pass)
      figure.samples.push_back(per_second(calls, [&] {
        for (int i = 0; i < calls; ++i) found += detect_link(*text).has_value();
      }));
    // The count runs over all passes: the address must be recognised, the paragraph not once.
    if ((found > 0) != expect_link) return fail(std::string(name) + ": unexpected recognition");
    figures.push_back(std::move(figure));
  }
  return figures;
}

}  // namespace velorin::bench
