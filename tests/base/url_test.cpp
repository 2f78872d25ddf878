/*
 * Runs the URL parser against two JSON sets of web platform cases, then against short tables for
 * resolving references and reading form-encoded pairs. The data-driven tests load a file, turn
 * each object in it into a parse call and compare the result with the recorded fields; when the
 * file cannot be opened they skip instead of failing. In the first set a mismatch fails the test
 * if the input or its base is http or https, and is merely printed and counted for other schemes.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velorin::url {
namespace {

// A worktree outside the main checkout names the shared data with VELORIN_TESTDATA.
std::filesystem::path data_dir() {
  // The variable replaces the default root, and the url folder is appended in both cases.
  if (const char* dir = std::getenv("VELORIN_TESTDATA")) return std::filesystem::path(dir) / "url";
  return std::filesystem::path(VELORIN_SOURCE_DIR) / ".." / "shared" / "testdata" / "url";
}

// Gives nullopt when the file cannot be opened, which the callers turn into a skipped test. A file
// that opens but holds malformed JSON makes parse throw, so damaged data fails the test rather
// than skipping it.
std::optional<nlohmann::json> load(const char* name) {
  std::ifstream f(data_dir() / name);
  if (!f) return std::nullopt;
  std::stringstream ss;
  ss << f.rdbuf();
  return nlohmann::json::parse(ss.str());
}

bool is_web_scheme(std::string_view text) {
  std::string lowered;
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 && lowered.empty()) continue;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lowered.starts_with("http:") || lowered.starts_with("https:");
}

// What the web platform shows for a parsed URL, field by field as the test data names them.
nlohmann::json observed(const Url& u) {
  // An absent port becomes an empty string, and host then equals hostname. A query or fragment
  // that is present but empty also shows as an empty string here, without its "?" or "#".
  std::string port = u.port() ? std::to_string(*u.port()) : "";
  return {
      {"href", u.href()},
      {"protocol", u.scheme() + ":"},
      {"username", u.username()},
      {"password", u.password()},
      {"host", u.host() + (port.empty() ? "" : ":" + port)},
      {"hostname", u.host()},
      {"port", port},
      {"pathname", u.path()},
      {"search", u.query() && !u.query()->empty() ? "?" + *u.query() : ""},
      {"hash", u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : ""},
  };
}

// Empty when the case passes, otherwise what differs.
std::string check_case(const nlohmann::json& t) {
  // Stays empty when the case has no base string, and parse then gets a null pointer further down.
  // A base that fails to parse is reported as a difference even if the case expects a failure.
  std::optional<Url> base;
  if (t["base"].is_string()) {
    base = parse(t["base"].get<std::string>());
    if (!base) return "base does not parse";
  }
  auto got = parse(t["input"].get<std::string>(), base ? &*base : nullptr);
  const bool want_failure = t.value("failure", false);
  if (want_failure) return got ? "parsed as " + got->href() + ", expected failure" : "";
  if (!got) return "failed, expected " + t["href"].get<std::string>();
  std::string diff;
  auto seen = observed(*got);
  // Walks the observed fields, not those of the case: a field the case leaves out is not compared,
  // and a field in the data that observed does not produce is ignored.
  for (auto& [key, value] : seen.items()) {
    if (t.contains(key) && t[key] != value)
      diff += key + ": got " + value.dump() + " want " + t[key].dump() + "; ";
  }
  return diff;
}

TEST(UrlTest, WebPlatformUrlTestData) {
  auto data = load("urltestdata.json");
  if (!data) GTEST_SKIP() << "no URL test data in " << data_dir();
  int run = 0, skipped = 0;
  for (const auto& t : *data) {
    // The array also holds entries that are not objects; they carry no case and do not count
    // towards the total.
    if (!t.is_object()) continue;
    const std::string input = t["input"].get<std::string>();
    // A relative input such as "../x" has no scheme of its own, so an http or https base is enough
    // to make the case required.
    const bool required = is_web_scheme(input) ||
                          (t["base"].is_string() && is_web_scheme(t["base"].get<std::string>()));
    std::string diff = check_case(t);
    ++run;
    if (diff.empty()) continue;
    if (required) {
      // Dumping the input as JSON escapes control characters, which keeps tabs and line breaks in
      // it visible in the message.
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base " << t["base"].dump()
                    << ": " << diff;
    } else {
      // Counts mismatches outside http and https; a case of another scheme that passes adds to run
      // alone.
      ++skipped;
      std::printf("skipped (scheme outside http/https): %s: %s\n",
                  nlohmann::json(input).dump().c_str(), diff.c_str());
    }
  }
  std::printf("URL test data: %d cases, %d skipped\n", run, skipped);
  EXPECT_GT(run, 500);  // the data file really was read
}

TEST(UrlTest, WebPlatformToAscii) {
  auto data = load("toascii.json");
  if (!data) GTEST_SKIP() << "no IDNA test data in " << data_dir();
  int run = 0;
  for (const auto& t : *data) {
    if (!t.is_object()) continue;
    ++run;
    const std::string input = t["input"].get<std::string>();
    for (const char* scheme : {"https://", "http://"}) {
      // The added "/x" ends the host, and the path check below shows that no part of the input
      // spilled over into the path.
      auto got = parse(scheme + input + "/x");
      if (t["output"].is_null()) {
        // The message dereferences got, which holds a value there because the stream is evaluated
        // only when the expectation fails.
        EXPECT_FALSE(got) << nlohmann::json(input).dump() << " gave " << got->href();
      } else if (!got) {
        ADD_FAILURE() << nlohmann::json(input).dump() << " failed, expected " << t["output"];
      } else {
        EXPECT_EQ(got->host(), t["output"].get<std::string>()) << nlohmann::json(input).dump();
        EXPECT_EQ(got->path(), "/x");
      }
    }
  }
  EXPECT_GT(run, 50);
}

TEST(UrlTest, ResolvesRedirectTargetsAgainstTheirBase) {
  // Parsing lowercases the host and drops 443 as the default port of https, so the hrefs below
  // show neither, yet effective_port still gives 443. For "../x?y" the last segment of /a/b/c goes
  // first, then b, leaving /a/x. The empty reference keeps the query and loses the fragment.
  auto base = parse("https://Example.com:443/a/b/c?q#f");
  ASSERT_TRUE(base);
  struct Case {
    const char* reference;
    const char* href;
  } cases[] = {
      {"/x", "https://example.com/x"},
      {"../x?y", "https://example.com/a/x?y"},
      {"//other.test:8080", "https://other.test:8080/"},
      {"http://plain.test", "http://plain.test/"},
      {"?z", "https://example.com/a/b/c?z"},
      {"", "https://example.com/a/b/c?q"},
  };
  for (const auto& c : cases) {
    auto got = resolve(*base, c.reference);
    ASSERT_TRUE(got) << c.reference;
    EXPECT_EQ(got->href(), c.href) << c.reference;
  }
  // The bracket of the IPv6 address is never closed, so even a reference with its own scheme can
  // fail to resolve.
  EXPECT_FALSE(resolve(*base, "http://[::1"));
  EXPECT_EQ(base->effective_port(), 443);
  EXPECT_EQ(parse("http://a.test:8080/")->effective_port(), 8080);
}

TEST(UrlTest, FormUrlencoded) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // An empty piece between two "&" gives no pair, a name without "=" gets an empty value, and "=v"
  // gets an empty name. The broken escape %zz stays as it is, and a piece splits at its first "=".
  EXPECT_EQ(parse_form_urlencoded("a=1&b=x+y%21&&c&=v&d=%zz&e=%E2%82%AC=more"),
            (Pairs{{"a", "1"},
                   {"b", "x y!"},
                   {"c", ""},
                   {"", "v"},
                   {"d", "%zz"},
                   {"e", "\xE2\x82\xAC=more"}}));
  // A lone 0xFF byte is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(parse_form_urlencoded("x=%FF"), (Pairs{{"x", "\xEF\xBF\xBD"}}));
  EXPECT_TRUE(parse_form_urlencoded("").empty());
}

}  // namespace
}  // namespace velorin::url
