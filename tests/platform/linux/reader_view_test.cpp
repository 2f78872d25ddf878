// The real article reader on WebKitGTK: Mozilla's test pages, the text layout of an article,
// a page that names other hosts, and the reader's web process coming and going.
#include "platform/linux/reader_view.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "platform/linux/main_loop.h"
#include "support/gtk_test_support.h"
#include "support/loopback.h"

namespace velorin::linux_desktop {
namespace {

namespace fs = std::filesystem;
using test_support::article_page;
using test_support::ensure_gtk;
using test_support::extract_on_worker;
using test_support::pump_until;

fs::path readability_pages() {
  return fs::path(VELORIN_SOURCE_DIR) / ".." / "shared" / "testdata" / "readability";
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs one extraction on a worker thread, as the blocking pool would, while this (main) thread
// turns the loop.
void append_code_point(std::string& out, unsigned long cp) {
  // Writes the code point as UTF-8, with six bits in each byte after the first. For 0xE9 the
  // two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Three bytes: 0x20AC becomes 0xE2 0x82 0xAC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The text of an expected article as its serialiser wrote it: tags and comments dropped,
// character references read (a serialised DOM escapes only a few, plus numeric ones).
std::string markup_text(std::string_view html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    // Tested before the plain tag, because a comment may contain '>' and would otherwise end too
    // early. A comment or tag that is never closed drops the rest of the text.
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
    } else if (html[i] == '<') {
      const size_t end = html.find('>', i);
      i = end == std::string_view::npos ? html.size() : end + 1;
    } else if (html[i] == '&') {
      const size_t end = html.find(';', i);
      // Without a semicolon the name is empty, matches nothing below, and the ampersand is kept as
      // text.
      const std::string_view name =
          end == std::string_view::npos ? "" : html.substr(i + 1, end - i - 1);
      static const std::pair<std::string_view, std::string_view> kNamed[] = {
          {"amp", "&"},   {"lt", "<"},          {"gt", ">"},
          {"quot", "\""}, {"nbsp", "\xC2\xA0"}, {"apos", "'"}};
      bool read = false;
      for (const auto& [entity, text] : kNamed) {
        if (name == entity) {
          out += text;
          read = true;
        }
      }
      // For "&#x27;" the name is "#x27": hex is true, the digits "27" are read in base 16, and
      // code point 39, an apostrophe, is written. "&#39;" gives the same in base 10.
      if (!read && name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        append_code_point(
            out, std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10));
        read = true;
      }
      if (read) {
        i = end + 1;
      } else {
        // Only the ampersand is consumed, so an unknown reference such as "&copy;" comes out as it
        // stood.
        out.push_back('&');
        ++i;
      }
    } else {
      out.push_back(html[i++]);
    }
  }
  return out;
}

// The comparison ignores white space: where line feeds fall is the formatter's choice, the
// characters and their order are the extractor's.
std::string without_space(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    char32_t c = 0xFFFD;
    // Bytes that do not decode are stepped over one at a time, so the loop always moves on. The
    // original bytes are copied, not a replacement character.
    if (!next_code_point(text, i, c)) ++i;
    if (!is_unicode_space(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

class ReaderViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_gtk(); }
  // A member of the fixture, so it outlives the reader each test creates in its body.
  GtkMainLoop loop;
};

// Each folder with both a source and an expected page is one case. The expected HTML is reduced to
// its text and both sides lose their white space before they are compared.
TEST_F(ReaderViewTest, MozillaTestPagesGiveTheirArticleTextAndTitle) {
  const fs::path root = readability_pages();
  if (!fs::is_directory(root)) GTEST_SKIP() << "no readability test pages at " << root;
  WebKitReadability reader(loop);
  size_t pages = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    const fs::path dir = entry.path();
    if (!fs::exists(dir / "source.html") || !fs::exists(dir / "expected.html")) continue;
    SCOPED_TRACE(dir.filename().string());
    ++pages;
    // Exceptions are off, so missing or broken metadata gives a value that is not an object. The
    // title check is then skipped and the text is still compared.
    const json metadata = json::parse(read_file(dir / "expected-metadata.json"), nullptr, false);
    auto article =
        extract_on_worker(reader, read_file(dir / "source.html"), "http://fakehost/test/page.html");
    ASSERT_TRUE(article.has_value());
    if (metadata.is_object() && metadata.contains("title") && metadata["title"].is_string()) {
      EXPECT_EQ(trim_unicode_space(article->title),
                trim_unicode_space(metadata["title"].get<std::string>()));
    }
    const std::string expected = without_space(markup_text(read_file(dir / "expected.html")));
    const std::string got = without_space(article->text);
    // Compared as a bool so that a failure prints the sizes and the first 300 bytes, not two whole
    // articles.
    EXPECT_TRUE(got == expected) << "got " << got.size() << " bytes, expected " << expected.size()
                                 << "\n got: " << got.substr(0, 300)
                                 << "\nwant: " << expected.substr(0, 300);
  }
  // A folder without a single usable page would otherwise pass without testing anything.
  EXPECT_GT(pages, 0u);
}

TEST_F(ReaderViewTest, BlocksOfTheArticleStandOnLinesOfTheirOwn) {
  WebKitReadability reader(loop);
  // The fragment holds one of each layout case: runs of white space that collapse, list items one
  // line apart, a br that breaks the line, and a pre whose spaces and line feed must survive.
  auto article = extract_on_worker(
      reader,
      article_page("<h2>Bridges</h2><p>First <b>bold</b> words\n  of   the paragraph.</p>"
                   "<ul><li>one item</li><li>two items</li></ul>"
                   "<p>Line one<br>line two</p><pre>  keep   this\n  as is</pre>"),
      "https://example.com/river");
  ASSERT_TRUE(article.has_value());
  EXPECT_EQ(article->title, "River town");
  const std::string& text = article->text;
  // The closing "The river town" is not in the fragment: it comes from the text article_page puts
  // after it, so the break behind the pre block is checked too.
  EXPECT_NE(text.find("Bridges\n\nFirst bold words of the paragraph.\n\none item\ntwo items\n\n"
                      "Line one\nline two\n\n  keep   this\n  as is\n\nThe river town"),
            std::string::npos)
      << text;
}

TEST_F(ReaderViewTest, NothingThePageNamesIsLoaded) {
  testing::LoopbackServer server;
  testing::Script answers(testing::ScriptedResponse::text(200, "x"));
  // Answers every GET path, so whichever address is fetched counts as a request.
  server.route("GET", "/*", answers);
  const std::string at = server.origin();
  // Each way of loading has its own path, so a recorded request shows which one got through. The
  // image with src=x is there to fail and so run its onerror script.
  const std::string hostile =
      "<link rel=stylesheet href='" + at +
      "/style.css'><meta http-equiv=refresh content='0;url=" + at + "/refresh'><script>fetch('" +
      at + "/script')</script><img src='" + at + "/image.png'><iframe src='" + at +
      "/frame'></iframe><video src='" + at + "/video' autoplay></video><object data='" + at +
      "/object'></object><img src=x onerror=\"" + "new Image().src='" + at +
      "/onerror'\"><p style=\"background:url(" + at + "/bg)\">styled</p>";
  WebKitReadability reader(loop);
  auto article = extract_on_worker(reader, article_page(hostile), "https://example.com/");
  ASSERT_TRUE(article.has_value());
  // Everything the page names would have been asked for while it loaded, a refresh right
  // after: give anything that slipped through time to arrive.
  EXPECT_FALSE(server.wait_for_requests(1, std::chrono::seconds(3)));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReaderViewTest, PagesReadAtTheSameTimeEachGetTheirOwnArticle) {
  WebKitReadability reader(loop);
  constexpr int kPages = 3;
  std::optional<Article> articles[kPages];
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kPages; ++i) {
    workers.emplace_back([&, i] {
      // Each worker writes only its own slot, and raises the counter after that, so the slots need
      // no lock.
      articles[i] = reader.extract(article_page("<h2>Page " + std::to_string(i) + "</h2>"),
                                   "https://example.com/" + std::to_string(i));
      ++done;
    });
  }
  // This thread must keep the loop turning for the readers, so the workers are joined only after
  // the wait.
  EXPECT_TRUE(pump_until([&] { return done == kPages; }, std::chrono::seconds(60)));
  for (auto& worker : workers) worker.join();
  for (int i = 0; i < kPages; ++i) {
    ASSERT_TRUE(articles[i].has_value()) << i;
    // rfind from position 0 tests for a prefix. The line feed in it also requires the heading to
    // stand on a line of its own.
    EXPECT_EQ(articles[i]->text.rfind("Page " + std::to_string(i) + "\n", 0), 0u)
        << articles[i]->text.substr(0, 40);
  }
}

TEST(ReaderResult, OnlyATitleAndTextWithinTheDepthLimitGiveAnArticle) {
  // The surrounding object is a level too, so nested(2) is three levels deep.
  const auto nested = [](int depth) {
    return R"({"title":"T","text":"B","more":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  struct Case {
    std::string result;
    bool article;
  };
  // The limit itself is allowed: nested(kMaxJsonDepth - 1) has exactly kMaxJsonDepth levels and
  // passes, one more bracket fails. Both title and text must be present and be strings, and
  // nothing may follow the object.
  const Case cases[] = {
      {R"({"title":"T","text":"B"})", true},
      {nested(kMaxJsonDepth - 1), true},
      {nested(kMaxJsonDepth), false},
      {nested(100000), false},
      {"", false},
      {"not JSON", false},
      {R"(["T","B"])", false},
      {R"({"title":"T"})", false},
      {R"({"title":1,"text":"B"})", false},
      {R"({"title":"T","text":null})", false},
      {R"({"title":"T","text":"B"} trailing)", false},
  };
  for (const Case& c : cases) {
    // Cut short because the deepest case is over 200,000 characters long.
    SCOPED_TRACE(c.result.substr(0, 80));
    const auto article = read_reader_result(c.result);
    ASSERT_EQ(article.has_value(), c.article);
    if (article) {
      EXPECT_EQ(article->title, "T");
      EXPECT_EQ(article->text, "B");
    }
  }
}

TEST_F(ReaderViewTest, PageWithoutAnArticleGivesNone) {
  WebKitReadability reader(loop);
  // The whole page is an empty string, which must give no article rather than one with empty
  // fields.
  EXPECT_FALSE(extract_on_worker(reader, "", "https://example.com/").has_value());
}

TEST_F(ReaderViewTest, APageReadIsLetGoOnceItsArticleIsBack) {
  WebKitReadability reader(loop);
  // A first page of its own, so that what the engine keeps once is not counted.
  ASSERT_TRUE(extract_on_worker(reader, article_page(""), "https://example.com/").has_value());
  // Eight pages of 512 KiB each, 4 MiB in all, most of it in a comment the reader drops.
  constexpr size_t kPages = 8, kPadding = 512 * 1024;
  const std::string page = article_page("<!--" + std::string(kPadding, 'a') + "-->");
  const auto heap_in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    // Large blocks may be mapped separately and are counted only in hblkhd, so both figures are
    // needed to see strings of this size. They cover this process, not the web process.
    return info.uordblks + info.hblkhd;
  };
  const size_t before = heap_in_use();
  for (size_t i = 0; i < kPages; ++i)
    ASSERT_TRUE(extract_on_worker(reader, page, "https://example.com/").has_value());
  // Kept, the pages handed to the reader would hold at least what was read.
  const size_t after = heap_in_use();
  // The limit is 8 * 512 KiB / 4 = 1 MiB, the padding of two pages, which leaves room for
  // unrelated allocations. The sizes are unsigned, so a heap that shrank counts as 0 instead of
  // wrapping round.
  EXPECT_LT(after > before ? after - before : 0, kPages * kPadding / 4)
      << "of " << kPages * page.size() << " bytes read";
}

TEST_F(ReaderViewTest, TheWebProcessComesOnDemandAndGoesWhenIdle) {
  // The first duration is the time limit of a request, the second how long the view may stay idle.
  // The short idle time keeps the wait below brief.
  WebKitReadability reader(loop, {std::chrono::seconds(15), std::chrono::milliseconds(200)});
  EXPECT_FALSE(reader.view_alive());
  ASSERT_TRUE(extract_on_worker(reader, article_page(""), "https://example.com/").has_value());
  EXPECT_TRUE(reader.view_alive());
  // The view goes only while the loop turns, so the test pumps instead of sleeping.
  EXPECT_TRUE(pump_until([&] { return !reader.view_alive(); }));
  // And it comes back for the next page.
  ASSERT_TRUE(extract_on_worker(reader, article_page(""), "https://example.com/").has_value());
}

TEST_F(ReaderViewTest, ARequestOverItsTimeLimitGivesNoneAndTheNextOneWorks) {
  // One millisecond is too short to start a view and read a page, so the request runs into its
  // limit.
  WebKitReadability hurried(loop, {std::chrono::milliseconds(1), std::chrono::milliseconds(200)});
  EXPECT_FALSE(extract_on_worker(hurried, article_page(""), "https://example.com/").has_value());
  EXPECT_TRUE(pump_until([&] { return !hurried.view_alive(); }));
  // A new reader with the default limits on the same loop: the request given up before must not
  // have left the loop unable to serve it.
  WebKitReadability reader(loop);
  EXPECT_TRUE(extract_on_worker(reader, article_page(""), "https://example.com/").has_value());
}

}  // namespace
}  // namespace velorin::linux_desktop
