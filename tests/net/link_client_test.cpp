/*
 * Runs a LinkClient against two real listeners on loopback addresses, one standing for a public
 * server and one for a private one, with names answered by a fake resolver. A test sets the public
 * server's answers, fetches a URL through the client, then checks both the result and what each
 * listener and the resolver saw, so that a refusal is shown to come before any connection. The
 * lookup time limit is tested apart, with a resolver that blocks and a clock moved by hand. The
 * redirect decision is also called directly, without any network.
 */
#include "net/link_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "base/text.h"
#include "platform/fake/clock.h"
#include "platform/fake/resolver.h"
#include "support/raw_listener.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::RawListener;
using testing::RawRequest;

// 127.0.0.2 plays a public server; 127.0.0.3 (and every other loopback address) is what it
// is, a private one, judged by the real rules.
constexpr const char* kPublic = "127.0.0.2";
constexpr const char* kPrivate = "127.0.0.3";

LinkPolicy test_policy() {
  return LinkPolicy{{*parse_ip_address(kPublic)}};
}

// The order of members matters: the private server takes its port from the public one, and the
// client is built from the resolver and executor and, being declared last, is destroyed before
// them.
struct LinkClientFixture {
  RawListener public_server{kPublic};
  // Sharing the port means one URL differs only in its address, so a connection to the wrong
  // address would be accepted here and counted.
  RawListener private_server{kPrivate, public_server.port()};
  fake::FakeResolver resolver;
  ThreadExecutor executor;
  LinkClient client{resolver, executor, test_policy()};

  LinkClientFixture() {
    resolver.add("hop.example", {kPublic});
    resolver.add("both.example", {kPrivate, kPublic});
    resolver.add("inside.example", {kPrivate, "10.0.0.7", "::1"});
    // Not a DNS name; libcurl would take its pinned list as a removal and look it up itself.
    resolver.add("-hop.example", {kPublic});
    for (const char* name : {"localhost", "printer", "nas.local", "tv.home.arpa", "mail.corp"})
      resolver.add(name, {kPrivate});
    // The private server answers with a normal page, so a client that reached it would succeed
    // visibly instead of failing for some other reason.
    private_server.respond([](const RawRequest&) {
      return RawListener::response(200, {"Content-Type: text/html"}, "private data");
    });
  }
  std::string at(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(public_server.port()) + path;
  }
  Result<LinkResponse, LinkClientError> get(const std::string& url) {
    return client.get(LinkRequest{url, {{"Accept", "text/html"}}, 20s}, {});
  }
};

TEST(LinkClient, FollowsNineRedirectsAndRefusesTheTenth) {
  // Both runs make ten requests, /hop/0 to /hop/9. With 9 the last one answers 200; with 10 it
  // answers with the tenth redirect, which is refused, so /hop/10 is never requested.
  for (int redirects : {9, 10}) {
    LinkClientFixture f;
    const std::string origin = f.at("hop.example", "");
    f.public_server.respond([&](const RawRequest& r) {
      // Skips the five characters of "/hop/" to get the number of the hop.
      const int n = std::stoi(r.target.substr(5));
      if (n == redirects) return RawListener::response(200, {"Content-Type: text/html"}, "end");
      // Relative and absolute targets alternate: both go through the parser's resolution.
      const std::string next = "/hop/" + std::to_string(n + 1);
      return RawListener::response(302, {"Location: " + (n % 2 ? next : origin + next)}, "");
    });
    auto r = f.get(origin + "/hop/0");
    EXPECT_EQ(f.public_server.requests().size(), 10u) << redirects;
    if (redirects == 9) {
      // GoogleTest evaluates the streamed message only when the check fails, so error() is not
      // touched on a successful result.
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "end");
      EXPECT_EQ(r->final_url, origin + "/hop/9");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().message.find("too many redirects"), std::string::npos)
          << r.error().message;
      EXPECT_EQ(r.error().kind, LinkFailure::TooManyRedirects);
    }
    EXPECT_EQ(f.private_server.accepted(), 0u);
  }
}

TEST(LinkClient, RedirectsToPrivateOrOtherTargetsAreRefusedBeforeAnyConnection) {
  // Lends its port to the target list, which has to exist before the fixture of each round does.
  LinkClientFixture probe;
  const std::string port = std::to_string(probe.public_server.port());
  const std::string targets[] = {
      "http://localhost:" + port + "/",
      "http://printer:" + port + "/",
      "http://nas.local:" + port + "/",
      "http://tv.home.arpa:" + port + "/",
      "http://MAIL.CORP.:" + port + "/",
      "http://-hop.example:" + port + "/",
      "http://127.0.0.3:" + port + "/",
      "http://127.1:" + port + "/",
      "http://[::1]:" + port + "/",
      "http://[::ffff:127.0.0.3]:" + port + "/",
      "http://10.0.0.1/",
      "http://192.168.1.1/",
      "ftp://hop.example/file",
      "file:///etc/passwd",
      "data:text/html,hi",
  };
  for (const auto& target : targets) {
    LinkClientFixture f;
    f.public_server.respond([&](const RawRequest&) {
      // The same port on both addresses: a followed redirect would reach the private one.
      std::string t = target;
      const std::string old_port = ":" + port + "/";
      if (auto at = t.find(old_port); at != std::string::npos)
        t.replace(at, old_port.size(), ":" + std::to_string(f.public_server.port()) + "/");
      return RawListener::response(301, {"Location: " + t}, "");
    });
    auto r = f.get(f.at("hop.example", "/start"));
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_NE(r.error().message.find("private network address"), std::string::npos)
        << target << ": " << r.error().message;
    // Schemes other than http and https are reported with the same kind as private addresses.
    EXPECT_EQ(r.error().kind, LinkFailure::PrivateAddress) << target;
    EXPECT_EQ(f.public_server.requests().size(), 1u) << target;
    EXPECT_EQ(f.private_server.accepted(), 0u) << target;
    // Only the starting host was looked up, so a refused target is turned down from its URL alone,
    // even -hop.example, which the fake resolver would answer with the public address.
    EXPECT_EQ(f.resolver.lookups(), std::vector<std::string>{"hop.example"}) << target;
  }
}

TEST(LinkClient, RedirectToPublicAddressOrOtherSchemeOfTheWebIsFollowed) {
  LinkClientFixture f;
  f.public_server.respond([&](const RawRequest& r) {
    if (r.target == "/start")
      return RawListener::response(307, {"Location: " + f.at(kPublic, "/by-address")}, "");
    return RawListener::response(200, {}, "arrived " + r.target + " for " + r.host);
  });
  // The host is given in capitals to show that it is sent and looked up in lower case: the first
  // request's Host is expected as hop.example.
  auto r = f.get(f.at("HOP.example", "/start"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "arrived /by-address for " + std::string(kPublic) + ":" +
                         std::to_string(f.public_server.port()));
  EXPECT_EQ(f.public_server.requests().front().host,
            "hop.example:" + std::to_string(f.public_server.port()));
}

// both.example lists the private address first, so a client that simply tried addresses in order
// would connect to the wrong server.
TEST(LinkClient, ConnectsOnlyToThePublicAddressesOfAName) {
  LinkClientFixture f;
  auto r = f.get(f.at("both.example", "/"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(f.public_server.accepted(), 1u);
  EXPECT_EQ(f.private_server.accepted(), 0u);
}

// One case differs in kind: missing.example was never added to the resolver, so the lookup itself
// fails. The others are refused for their address or, with -hop.example, for the form of the name.
TEST(LinkClient, RefusesNamesAndAddressesWithoutAPublicAddress) {
  struct Case {
    const char* host;
    const char* error;
    LinkFailure kind;
  } cases[] = {
      {"inside.example", "private network address", LinkFailure::PrivateAddress},
      {kPrivate, "private network address", LinkFailure::PrivateAddress},
      {"127.0.0.1", "private network address", LinkFailure::PrivateAddress},
      {"[::1]", "private network address", LinkFailure::PrivateAddress},
      {"-hop.example", "private network address", LinkFailure::PrivateAddress},
      {"missing.example", "Name or service not known", LinkFailure::LookupFailed},
  };
  for (const auto& c : cases) {
    LinkClientFixture f;
    auto r = f.get(f.at(c.host, "/"));
    ASSERT_FALSE(r.ok()) << c.host;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().kind, c.kind) << c.host;
    // Accepted connections are counted, not requests, so even a connection opened and dropped
    // without sending anything would show.
    EXPECT_EQ(f.private_server.accepted(), 0u) << c.host;
    EXPECT_EQ(f.public_server.accepted(), 0u) << c.host;
  }
}

TEST(LinkClient, StopsReadingPastTheBodyLimit) {
  LinkClientFixture f;
  const std::string big(1 << 20, 'x');
  f.public_server.respond([&](const RawRequest&) { return RawListener::response(200, {}, big); });
  // The last value is max_body, in bytes. Going over it is not an error: the result is ok with
  // body_cut set.
  LinkRequest request{f.at("hop.example", "/"), {}, 20s, 1000};
  auto r = f.client.get(request, {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->body_cut);
  // The body is not trimmed to exactly 1000 bytes; it may run past the limit but must stop short
  // of the full 1048576.
  EXPECT_GT(r->body.size(), 1000u);
  EXPECT_LT(r->body.size(), big.size());

  // A body exactly as long as the limit is whole, not cut.
  request.max_body = big.size();
  auto whole = f.client.get(request, {});
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(whole->body_cut);
  EXPECT_EQ(whole->body.size(), big.size());
}

// The caller sees the final head only, never an interim or a redirect one, and turning it down
// gives that head without a body.
TEST(LinkClient, AsksForTheBodyWithTheFinalHeadOnly) {
  for (bool wanted : {true, false}) {
    LinkClientFixture f;
    // Four heads arrive in all: 100 and 302 for /start, then 103 and 200 for /end. Only the last
    // may reach wants_body.
    f.public_server.respond([&](const RawRequest& r) {
      if (r.target == "/start")
        return "HTTP/1.1 100 Continue\r\n\r\n" +
               RawListener::response(302, {"Location: /end", "Content-Type: image/png"}, "");
      return "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
             RawListener::response(200, {"Content-Type: text/html"}, "the page");
    });
    std::vector<std::pair<int, std::string>> asked;
    LinkRequest request{f.at("hop.example", "/start"), {}, 20s};
    request.wants_body = [&](const LinkResponse& head) {
      const std::string* type = head.header("content-type");
      // Every call is recorded, so the comparison below fails on a second call as well as on a
      // wrong head.
      asked.emplace_back(head.status, head.final_url + " " + (type ? *type : "-"));
      EXPECT_TRUE(head.body.empty());
      return wanted;
    };
    auto r = f.client.get(request, {});
    ASSERT_TRUE(r.ok()) << r.error().message;
    const std::string end = f.at("hop.example", "/end");
    EXPECT_EQ(asked, (std::vector<std::pair<int, std::string>>{{200, end + " text/html"}}));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->final_url, end);
    ASSERT_NE(r->header("content-type"), nullptr);
    EXPECT_EQ(*r->header("content-type"), "text/html");
    EXPECT_EQ(r->body, wanted ? "the page" : "");
    // body_skipped tells a body that was turned down from one that was really empty.
    EXPECT_EQ(r->body_skipped, !wanted);
  }
}

// An obsolete folded header line continues the header before it.
TEST(LinkClient, FoldedHeaderLineContinuesTheHeaderBeforeIt) {
  LinkClientFixture f;
  f.public_server.respond([](const RawRequest&) {
    return std::string(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html;\r\n\tcharset=utf-8\r\n"
        "Content-Length: 4\r\nConnection: close\r\n\r\npage");
  });
  auto r = f.get(f.at("hop.example", "/"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_NE(r->header("content-type"), nullptr);
  // The line break and tab of the fold become a single space.
  EXPECT_EQ(*r->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->body, "page");
}

TEST(LinkClient, SendsOnlyTheCallersHeadersAndAsksForNoEncoding) {
  LinkClientFixture f;
  auto r = f.client.get(LinkRequest{f.at("hop.example", "/"), {{"User-Agent", "ua"}}, 20s}, {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(f.public_server.requests().size(), 1u);
  // Lowered first, because header names may be sent in any case.
  const std::string head = ascii_lower(f.public_server.requests()[0].head);
  EXPECT_NE(head.find("user-agent: ua\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("accept-encoding"), std::string::npos) << head;
  EXPECT_EQ(head.find("proxy"), std::string::npos) << head;
}

// A resolver whose every lookup waits until the test lets it go.
class HeldResolver final : public Resolver {
 public:
  Result<std::vector<IpAddress>, std::string> resolve(const std::string&) override {
    std::unique_lock lock(mutex_);
    // Counting and notifying before the wait lets the test know that a lookup is under way. The
    // wait gives up the mutex, so release() can take it.
    ++asked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return std::vector<IpAddress>{*parse_ip_address(kPublic)};
  }
  bool wait_until_asked() {
    std::unique_lock lock(mutex_);
    // Shares the condition variable with resolve(), which is why both sides use notify_all and
    // wait on a condition of their own.
    return testing::wait_until(changed_, lock, [&] { return asked_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Stays set, so a lookup that starts after the release returns at once.
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int asked_ = 0;
  bool released_ = false;
};

// The time limit runs on the client's clock: a lookup that never ends fails once the clock has
// passed the limit, with nothing waited for in real time; a stop ends it as Cancelled.
TEST(LinkClient, NameLookupEndsAtTheLimitOnTheClientsClockOrWhenStopped) {
  for (bool stopped : {false, true}) {
    HeldResolver resolver;
    ThreadExecutor executor;
    fake::FakeClock clock(fake::FakeClock::Mode::Manual);
    LinkClient client{resolver, executor, test_policy(), clock};
    std::stop_source stop;
    // The future from std::async blocks in its destructor until get returns. `release` is declared
    // after it and so destroyed first, which frees the lookup even when an ASSERT leaves the test
    // early.
    auto pending = std::async(std::launch::async, [&] {
      return client.get(LinkRequest{"http://slow.example/", {}, 20s}, stop.get_token());
    });
    struct Release {  // whatever happens, the held lookup ends before the client goes
      HeldResolver& resolver;
      ~Release() { resolver.release(); }
    } release{resolver};
    // The clock moves or the stop comes only once the lookup is pending, so that it is the lookup
    // that gets interrupted.
    ASSERT_TRUE(resolver.wait_until_asked());
    if (stopped)
      stop.request_stop();
    else
      clock.advance(20s);
    // These 30 seconds are real time and only keep a hang from blocking the test; the held lookup
    // is still unreleased when the result must be ready.
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready) << stopped;
    auto r = pending.get();
    ASSERT_FALSE(r.ok()) << stopped;
    if (stopped) {
      EXPECT_EQ(r.error().kind, LinkFailure::Cancelled);
      EXPECT_EQ(r.error().message,
                "error sending request for url (http://slow.example/): cancelled");
    } else {
      EXPECT_EQ(r.error().kind, LinkFailure::TimedOut);
      EXPECT_EQ(r.error().message,
                "error sending request for url (http://slow.example/): timed out resolving the "
                "host name");
    }
  }
}

TEST(CheckRedirect, Decisions) {
  // Only the number of URLs already requested counts, so copies of one URL will do. Nine allow one
  // more request, and ten refuse it, which matches the ten requests in the hop test above.
  std::vector<url::Url> nine(9, *url::parse("https://example.com/"));
  std::vector<url::Url> ten(10, *url::parse("https://example.com/"));
  struct Case {
    const char* next;
    const std::vector<url::Url>* requested;
    std::optional<LinkFailure> error;  // none: followed
  } cases[] = {
      {"https://example.org/x", &nine, std::nullopt},
      {"http://example.org/x", &nine, std::nullopt},
      {"https://93.184.216.34/", &nine, std::nullopt},
      {"https://example.org/x", &ten, LinkFailure::TooManyRedirects},
      {"https://10.1.2.3/", &nine, LinkFailure::PrivateAddress},
      {"https://intranet/", &nine, LinkFailure::PrivateAddress},
      {"https://box.local/", &nine, LinkFailure::PrivateAddress},
      {"ftp://example.org/", &nine, LinkFailure::PrivateAddress},
      {"file:///etc/passwd", &nine, LinkFailure::PrivateAddress},
      {"data:text/plain,x", &nine, LinkFailure::PrivateAddress},
  };
  for (const auto& c : cases) {
    auto next = url::parse(c.next);
    ASSERT_TRUE(next) << c.next;
    // Neither resolver nor policy is passed, so the decision rests on the URL and the count:
    // `intranet` is refused for its form, without a lookup.
    auto d = check_redirect(302, *next, *c.requested);
    if (!c.error) {
      EXPECT_TRUE(d.ok()) << c.next << ": " << link_failure_text(d.error());
    } else {
      ASSERT_FALSE(d.ok()) << c.next;
      EXPECT_EQ(d.error(), *c.error) << c.next;
    }
  }
}

}  // namespace
}  // namespace velorin
