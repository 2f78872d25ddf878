/*
 * Drives the link commands through the fixture's page calls, then looks at both the reply and what
 * was left behind in the menu session, the clipboard flag or the opener. A text that holds no
 * acceptable link is still a successful call that replies null; an error reply is kept for
 * arguments of the wrong shape. The last test calls the address rule directly, because its outcome
 * depends on how the configured mailbox is written.
 */
#include "commands/link_commands.h"

#include <gtest/gtest.h>

#include "pipeline/capture.h"
#include "support/app_fixture.h"
#include "support/clipboard_data.h"

namespace velorin {
namespace {

using testing::AppFixture;

TEST(MenuSetLink, StoresTheLinkAsTheNextPicksTextAndClearsWhatWaited) {
  struct Case {
    const char* url;
    ordered_json reply;
  } cases[] = {
      {"  <https://Example.com/a>  ", "https://example.com/a"},
      {"www.example.com", "https://www.example.com/"},
      {"https://printer.local/", nullptr},
      {"not a link", nullptr},
      {"https://8.8.8.8/", nullptr},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.register_state(Settings{});
    AppState& state = f.app->state();
    {
      // Every field starts at a value the command would have to change, so both outcomes show: an
      // accepted link resets all four, a refused one leaves all four alone.
      auto session = state.menu_session.lock();
      session->captured_text = "earlier selection";
      session->pending_clipboard = "clipboard waiting";
      session->from_tray = true;
      session->image_pending = true;
    }
    const CommandReply reply = f.call("menu", "menu_set_link", json{{"url", c.url}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, c.reply) << c.url;
    const MenuSession session = state.menu_session.copy();
    if (c.reply.is_null()) {
      // Nothing recognised: nothing changes.
      EXPECT_EQ(session.captured_text, "earlier selection") << c.url;
      EXPECT_EQ(session.pending_clipboard, "clipboard waiting") << c.url;
      EXPECT_TRUE(session.from_tray);
      EXPECT_TRUE(session.image_pending);
    } else {
      EXPECT_EQ(session.captured_text, c.reply.get<std::string>());
      EXPECT_FALSE(session.pending_clipboard.has_value());
      EXPECT_FALSE(session.from_tray);
      EXPECT_FALSE(session.image_pending);
    }
  }
}

// A missing or numeric url fails the call, unlike an unrecognised string, which succeeds with
// null.
TEST(MenuSetLink, UrlMustBeAString) {
  AppFixture f;
  f.register_state(Settings{});
  EXPECT_FALSE(f.call("menu", "menu_set_link", json::object()).ok);
  EXPECT_FALSE(f.call("menu", "menu_set_link", json{{"url", 5}}).ok);
}

TEST(ClipboardLink, OffersTheClipboardsLinkAndStoresNothing) {
  struct Case {
    std::optional<std::string> text;
    // Set only in the last case, whose text is a valid link, so the null reply there can come only
    // from the failed read.
    bool unreadable = false;
    ordered_json reply;
  } cases[] = {
      {"\n https://example.com/page?x=1 \n", false, "https://example.com/page?x=1"},
      {"WWW.example.org", false, "https://www.example.org/"},
      {"see https://example.com/ here", false, nullptr},
      {"https://localhost/", false, nullptr},
      {"   ", false, nullptr},
      {std::nullopt, false, nullptr},
      {"https://example.com/", true, nullptr},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.register_state(Settings{});
    f.fake.clipboard.set_content(testing::text_or_picture(c.text));
    f.fake.clipboard.fail_reads(c.unreadable);
    const CommandReply reply = f.call("menu", "clipboard_link", json::object());
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, c.reply) << c.text.value_or("(none)");
    EXPECT_FALSE(f.app->state().menu_session.copy().captured_text.has_value());
    // The busy flag must be down again after each outcome, the failing read included.
    EXPECT_FALSE(f.app->clipboard_busy().load());
  }
}

TEST(OpenUrl, OpensOnlyHttpsAddressesAndTheReportMailbox) {
  const std::pair<const char*, bool> cases[] = {
      {"https://", true},
      {"https://aistudio.example/apikey?x=1#y", true},
      {"https://example.com/a b\"c", true},  // handed on as it is, never through a shell
      {"mailto:report@example.invalid", true},
      {"mailto:report@example.invalid?subject=Velorin%3A%20inappropriate%20answer", true},
      {"http://example.com", false},
      {"HTTPS://example.com", false},
      {"Https://example.com", false},
      {" https://example.com", false},
      {"https:/example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"mailto:someone@example.invalid", false},
      {"MAILTO:report@example.invalid", false},
      {"mailto:report@example.invalid.attacker.example", false},
      {"mailto:report@example.invalid,someone@example.invalid", false},
      {"mailto:", false},
      {"report@example.invalid", false},
  };
  AppFixture f;
  f.register_state(Settings{});
  f.config.report_mailbox = "mailto:report@example.invalid";
  // The opener's list grows over the whole loop, so a refused address is checked by the list
  // staying as it was, and an accepted one by being added last and unaltered.
  std::vector<std::string> expected;
  for (const auto& [url, opens] : cases) {
    const CommandReply reply = f.call("settings", "open_url", {{"url", url}});
    // A refused address gets the same successful null reply as an opened one; only the opener's
    // list tells them apart.
    ASSERT_TRUE(reply.ok) << url;
    EXPECT_EQ(reply.value, nullptr) << url;
    if (opens) expected.push_back(url);
    EXPECT_EQ(f.fake.opener.opened(), expected) << url;
  }
}

TEST(OpenUrl, TheMailboxRuleHoldsWithOrWithoutItsSchemeAndNeverForAnEmptyOne) {
  EXPECT_TRUE(may_open_url("mailto:r@x.example?subject=a", "r@x.example"));
  EXPECT_TRUE(may_open_url("mailto:r@x.example", "mailto:r@x.example"));
  EXPECT_FALSE(may_open_url("mailto:anyone@y.example", ""));
  // A mailbox of just the scheme counts as empty. Otherwise every address beginning with "mailto:"
  // could match it.
  EXPECT_FALSE(may_open_url("mailto:anyone@y.example", "mailto:"));
  EXPECT_FALSE(may_open_url("mailto:", "mailto:"));
  EXPECT_TRUE(may_open_url("https://y.example", ""));
}

}  // namespace
}  // namespace velorin
