/*
 * Drives fetch_page against loopback servers, from the link through redirects, status and content
 * type to the extracted article or a LinkError. A fake resolver maps the example hosts to loopback
 * addresses, and the policy given to LinkClient lists the two that may be reached. A fake reader
 * stands in for the extractor and records the HTML and address it was handed, so the tests can
 * tell whether a page got that far.
 */
#include "pipeline/link/page_fetch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/fake/readability.h"
#include "platform/fake/resolver.h"
#include "support/dead_ports.h"
#include "support/loopback.h"
#include "support/raw_listener.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::RawListener;
using testing::RawRequest;

// 127.0.0.2 and 127.0.0.1 play public servers here; 127.0.0.3 stays a private address.
constexpr const char* kArticleAddress = "127.0.0.2";
constexpr const char* kPrivateAddress = "127.0.0.3";

// Long enough to count as an article; 300 characters is the least that extraction accepts.
const std::string kArticle(400, 'a');

// Members are built in the order they are declared: the client takes the resolver and executor,
// and the fetch takes the client, executor and reader, so each must stay below what it uses.
struct PageFetchFixture {
  RawListener server{kArticleAddress};
  fake::FakeResolver resolver;
  ThreadExecutor executor;
  LinkClient client{
      resolver, executor,
      LinkPolicy{{*parse_ip_address(kArticleAddress), *parse_ip_address("127.0.0.1")}}};
  fake::FakeReadability reader;
  PageFetch fetch{client, executor, reader, "test-agent/1"};

  PageFetchFixture() {
    resolver.add("page.example", {kArticleAddress});
    resolver.add("inside.example", {kPrivateAddress});
    // The padding around the title shows that it is trimmed on the way out: tests expect "The
    // title".
    reader.set_article(Article{"  The title \n", kArticle});
  }
  std::string at(const std::string& path) const {
    return "http://page.example:" + std::to_string(server.port()) + path;
  }
  void answer(int status, std::vector<std::string> headers, std::string body = "<p>x</p>") {
    // Captures by copy, because the server calls the handler after answer() has returned and its
    // parameters are gone.
    server.respond([=](const RawRequest&) { return RawListener::response(status, headers, body); });
  }
};

// The status is judged before the type: 499 with a PDF type is PageRefused, not NotAPage. Any 2xx
// passes on to the type check, 3xx without a Location and 4xx are refusals, and 5xx counts as
// unreachable. A missing, empty or unreadable content type is given the benefit of the doubt and
// read as a page.
TEST(PageFetch, StatusesAndContentTypes) {
  struct Case {
    int status;
    std::vector<std::string> headers;
    std::optional<LinkError> error;
  } cases[] = {
      {200, {"Content-Type: text/html; charset=utf-8"}, std::nullopt},
      {204, {"Content-Type: text/html"}, std::nullopt},
      {200, {"Content-Type: application/xhtml+xml"}, std::nullopt},
      {200, {"Content-Type: TEXT/HTML; Charset=ISO-8859-1"}, std::nullopt},
      {200, {}, std::nullopt},
      {200, {"Content-Type:"}, std::nullopt},
      {200, {"Content-Type: application/\xC3\xA9"}, std::nullopt},
      {200, {"Content-Type: application/pdf"}, LinkError::NotAPage},
      {200, {"Content-Type: image/png"}, LinkError::NotAPage},
      {200, {"Content-Type: text/plain"}, LinkError::NotAPage},
      {299, {"Content-Type: text/html"}, std::nullopt},
      {300, {"Content-Type: text/html"}, LinkError::PageRefused},
      {302, {"Content-Type: text/html"}, LinkError::PageRefused},  // no Location: not followed
      {401, {"Content-Type: text/html"}, LinkError::PageRefused},
      {403, {"Content-Type: text/html"}, LinkError::PageRefused},
      {404, {"Content-Type: text/html"}, LinkError::PageRefused},
      {429, {"Content-Type: text/html"}, LinkError::PageRefused},
      {499, {"Content-Type: application/pdf"}, LinkError::PageRefused},
      {500, {"Content-Type: text/html"}, LinkError::PageUnreachable},
      {503, {"Content-Type: text/html"}, LinkError::PageUnreachable},
  };
  for (const auto& c : cases) {
    // A new fixture for each row starts the reader's call count at zero, which the check for
    // refused pages relies on.
    PageFetchFixture f;
    f.answer(c.status, c.headers);
    auto r = fetch_page(f.fetch, f.at("/a"));
    const std::string label =
        std::to_string(c.status) + " " + (c.headers.empty() ? "(no type)" : c.headers[0]);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(r.error(), *c.error) << label;
      // A refused answer must never reach the extractor.
      EXPECT_EQ(f.reader.calls(), 0u) << label;
    } else {
      ASSERT_TRUE(r.ok()) << label << " gave " << static_cast<int>(r.error());
      EXPECT_EQ(r->title, "The title");
      EXPECT_EQ(r->text, kArticle);
    }
  }
}

// The head alone decides a refusal: a body that stalls is not waited for (the connection is
// closed while the server still holds it) and one that breaks off does not turn the answer
// into an unreachable page.
TEST(PageFetch, RefusedHeadIsJudgedWithoutItsBody) {
  // Each row is served twice, first with a body that stalls and then with one that breaks off.
  // Both must give the same error, which shows that it comes from the head.
  struct Case {
    int status;
    std::string content_type;
    std::string first_bytes;
    LinkError error;
  } cases[] = {
      {200, "application/pdf", "%PDF-1.7\n", LinkError::NotAPage},
      {200, "image/png", "\x89PNG\r\n\x1a\n", LinkError::NotAPage},
      {404, "text/html", "<p>Not found", LinkError::PageRefused},
      {403, "text/html; charset=utf-8", "", LinkError::PageRefused},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.status) + " " + c.content_type;
    PageFetchFixture f;
    testing::ScriptedResponse answer;
    answer.status = c.status;
    answer.content_type = c.content_type;
    // The gate never opens: the body stalls after its first bytes.
    answer.chunks = {{0ms, c.first_bytes, nullptr}, {0ms, "", std::make_shared<testing::Gate>()}};
    testing::Script stalled(answer);
    testing::LoopbackServer server;
    server.route("GET", "/file", stalled);
    f.resolver.add("files.example", {"127.0.0.1"});
    auto r = fetch_page(f.fetch, "http://files.example:" + std::to_string(server.port()) + "/file");
    ASSERT_FALSE(r.ok()) << label;
    EXPECT_EQ(r.error(), c.error) << label;
    // The gate stays shut, so the server cannot finish the answer itself; the disconnect has to
    // come from the client giving up on the body.
    EXPECT_TRUE(server.wait_for_disconnects(1)) << label;
    EXPECT_EQ(f.reader.calls(), 0u) << label;

    // The same head with a body that ends long before its announced length.
    f.server.respond([&](const RawRequest&) {
      return "HTTP/1.1 " + std::to_string(c.status) + " X\r\nContent-Type: " + c.content_type +
             "\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + c.first_bytes;
    });
    r = fetch_page(f.fetch, f.at("/broken"));
    ASSERT_FALSE(r.ok()) << label;
    EXPECT_EQ(r.error(), c.error) << label;
  }
}

// A redirect's head is enough to follow it, and only the final head is judged: a redirect whose
// body stalls leads on to the page, and a refused final head is not hidden by the hops before.
TEST(PageFetch, RedirectIsFollowedWithoutItsBody) {
  PageFetchFixture f;
  const auto stalled_redirect = [](std::string location) {
    testing::ScriptedResponse r = testing::ScriptedResponse::redirect(302, std::move(location));
    // Its body stalls before its first byte.
    r.chunks = {{0ms, "", std::make_shared<testing::Gate>()}, {0ms, "moved", nullptr}};
    return r;
  };
  testing::Script moved(stalled_redirect("/article"));
  testing::Script to_pdf(stalled_redirect("/pdf"));
  testing::Script article(testing::ScriptedResponse::text(200, "<p>article</p>", "text/html"));
  testing::Script pdf(testing::ScriptedResponse::text(200, "%PDF-1.7", "application/pdf"));
  testing::LoopbackServer server;
  server.route("GET", "/moved", moved);
  server.route("GET", "/to-pdf", to_pdf);
  server.route("GET", "/article", article);
  server.route("GET", "/pdf", pdf);
  f.resolver.add("files.example", {"127.0.0.1"});
  const std::string origin = "http://files.example:" + std::to_string(server.port());

  auto r = fetch_page(f.fetch, origin + "/moved");
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.error());
  // The result carries the address after the redirect, not the one asked for.
  EXPECT_EQ(r->url, origin + "/article");
  EXPECT_EQ(f.reader.last_html(), "<p>article</p>");

  r = fetch_page(f.fetch, origin + "/to-pdf");
  ASSERT_FALSE(r.ok());
  // The 302 before it was acceptable, so this error can only come from the head of /pdf.
  EXPECT_EQ(r.error(), LinkError::NotAPage);
  EXPECT_TRUE(server.wait_for_disconnects(2));
}

// The server answers /start with a relative Location, which must be resolved against the page's
// own host and port. The resolved address, query included, goes both to the reader and into the
// result.
TEST(PageFetch, SendsExactlyTheThreeHeadersAndHandsTheFinalAddressOn) {
  PageFetchFixture f;
  f.server.respond([&](const RawRequest& r) {
    if (r.target == "/start") return RawListener::response(301, {"Location: /final?x=1"}, "");
    return RawListener::response(200, {"Content-Type: text/html"}, "<p>page</p>");
  });
  auto r = fetch_page(f.fetch, f.at("/start"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url, f.at("/final?x=1"));
  EXPECT_EQ(f.reader.last_url(), f.at("/final?x=1"));
  EXPECT_EQ(f.reader.last_html(), "<p>page</p>");
  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string head = requests[0].head;
  // Drops the request line, which ends at the first line break. The rest is compared as a whole,
  // so an added, missing or reordered header fails the test.
  head = head.substr(head.find("\r\n") + 2);
  EXPECT_EQ(head, "Host: page.example:" + std::to_string(f.server.port()) +
                      "\r\nUser-Agent: test-agent/1"
                      "\r\nAccept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.5"
                      "\r\nAccept-Language: lt,en;q=0.8\r\n\r\n");
}

// The version and web address come from the Config, so the test sets its own values and compares
// the full string.
TEST(PageFetch, UserAgentNamesVersionAndWebPage) {
  Config config;
  config.version = "0.6.18";
  config.web_base = "https://velorin.example";
  EXPECT_EQ(link_user_agent(config),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64; compatible; Kestrix/0.6.18; "
            "+https://velorin.example)");
}

TEST(PageFetch, PrivateAddressesAndUnreachablePages) {
  PageFetchFixture f;
  // Every path except /to-private redirects to /loop, and so does /loop itself, which makes the
  // chain endless until the client's redirect limit ends it.
  f.server.respond([&](const RawRequest& r) {
    if (r.target == "/to-private")
      return RawListener::response(302, {"Location: http://10.0.0.1/"}, "");
    return RawListener::response(302, {"Location: /loop"}, "");
  });
  testing::RefusingPort refusing;
  // PrivateAddress also covers links refused for their form, such as a single-label host, a label
  // starting with a hyphen or text that is no URL. PageUnreachable is left for links that were
  // allowed but led nowhere: an unknown name, a refused connection or too many redirects.
  struct Case {
    std::string link;
    LinkError error;
  } cases[] = {
      {"https://printer.local/page", LinkError::PrivateAddress},
      {"https://nas/page", LinkError::PrivateAddress},
      {"https://-page.example/", LinkError::PrivateAddress},
      {"http://127.0.0.3/", LinkError::PrivateAddress},
      {"not a url", LinkError::PrivateAddress},
      {"http://inside.example/", LinkError::PrivateAddress},
      {f.at("/to-private"), LinkError::PrivateAddress},
      {f.at("/loop"), LinkError::PageUnreachable},  // too many redirects
      {"http://missing.example/", LinkError::PageUnreachable},
      {refusing.origin() + "/", LinkError::PageUnreachable},
  };
  for (const auto& c : cases) {
    auto r = fetch_page(f.fetch, c.link);
    ASSERT_FALSE(r.ok()) << c.link;
    EXPECT_EQ(r.error(), c.error) << c.link;
  }
  // Names refused by their form were never even looked up.
  for (const auto& name : f.resolver.lookups()) {
    // A refusal after a lookup would give the same error, so only the resolver's record shows that
    // these names were turned down earlier.
    EXPECT_NE(name, "printer.local");
    EXPECT_NE(name, "-page.example");
  }
  EXPECT_EQ(f.reader.calls(), 0u);
}

TEST(PageFetch, TimeLimitCoversTheWholeExchange) {
  PageFetchFixture f;
  testing::SilentPort silent;
  // A copy, so the short limit applies to this test's fetch and leaves the fixture's own
  // unchanged.
  PageFetch quick = f.fetch;
  quick.timeout = 300ms;
  auto r = fetch_page(quick, silent.origin() + "/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), LinkError::PageUnreachable);
}

// Passing the limit is no error: the page is read from what has arrived. The cut falls between
// chunks, so the size is checked as a range, above kPageBodyLimit but below the full 10,000,000
// bytes.
TEST(PageFetch, LongBodyIsCutAfterTheChunkThatPassesTheLimit) {
  PageFetchFixture f;
  const std::string body(10'000'000, 'b');
  f.answer(200, {"Content-Type: text/html"}, body);
  auto r = fetch_page(f.fetch, f.at("/big"));
  ASSERT_TRUE(r.ok());
  const size_t read = f.reader.last_html().size();
  EXPECT_GT(read, kPageBodyLimit);
  EXPECT_LT(read, body.size());
}

// The charset in the header is not used for decoding. A lone E9 byte, "é" in ISO-8859-1, is
// invalid UTF-8 and becomes U+FFFD (EF BF BD), while C3 A9 is already valid and stays as it is.
TEST(PageFetch, BodyIsDecodedAsUtf8WithReplacements) {
  PageFetchFixture f;
  f.answer(200, {"Content-Type: text/html; charset=iso-8859-1"}, "<p>caf\xE9 \xC3\xA9 ok</p>");
  ASSERT_TRUE(fetch_page(f.fetch, f.at("/latin1")).ok());
  EXPECT_EQ(f.reader.last_html(), "<p>caf\xEF\xBF\xBD \xC3\xA9 ok</p>");
}

// Stands for an extractor that fails by throwing rather than by returning nothing.
class ThrowingReadability final : public Readability {
 public:
  std::optional<Article> extract(std::string, std::string) override {
    throw std::runtime_error("parser crashed");
  }
};

// An exception from the extractor must not escape fetch_page; it gives the same NoArticle as an
// extractor that finds nothing.
TEST(PageFetch, ExtractorFailuresAreNoArticle) {
  PageFetchFixture f;
  f.answer(200, {"Content-Type: text/html"});
  ThrowingReadability throwing;
  PageFetch crashing{f.client, f.executor, throwing, "ua"};
  auto r = fetch_page(crashing, f.at("/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), LinkError::NoArticle);

  f.reader.set_article(std::nullopt);
  r = fetch_page(f.fetch, f.at("/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), LinkError::NoArticle);
}

}  // namespace
}  // namespace velorin
