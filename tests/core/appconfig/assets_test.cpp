/*
 * Checks the compiled-in table of page files and the answers served from it. Some tests read the
 * real table: which files it holds, that its script hashes match the decompressed scripts, and
 * that the page has no inline script or style. Others send GET requests and compare status,
 * headers and body with what find_asset returns for the same entry. SmallTable and an empty table
 * supply the broken, folder and missing cases. File names are looked up through entry_path by
 * their start and end, so the tests do not spell out the part in between.
 */
#include "core/appconfig/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/appconfig/config.h"
#include "support/app_response.h"
#include "support/temp_dir.h"

namespace velorin {
namespace {

using testing::header;

const AssetTable& pages() {
  return compiled_asset_table();
}

// Names are compared case-sensitively, so a header spelt in another case counts as absent; the
// checks that expect no policy depend on the exact spelling.
bool has_header(const AppResponse& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const auto& h) { return h.first == name; });
}

// The static context is built on the first call and reused by every later one.
AppResponse get_page(std::string path, std::string query = "") {
  // Served as the shell serves it, from the program's own description.
  static const GeneratedContext context = build_generated_context(pages()).value();
  return serve_app_request(context, AppRequest{"GET", std::move(path), std::move(query)});
}

// The path of the one entry whose path starts with `prefix` and ends with `suffix`.
std::string entry_path(std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> found;
  for (const AssetEntry& e : pages().entries)
    if (e.path.starts_with(prefix) && e.path.ends_with(suffix)) found.emplace_back(e.path);
  // An ASSERT cannot be used in a function that returns a value, so a wrong count is recorded as a
  // failure and the caller goes on with the first match or an empty string.
  EXPECT_EQ(found.size(), 1u) << prefix << "*" << suffix;
  return found.empty() ? std::string() : found.front();
}

// Builds the source a Content-Security-Policy uses to allow one script: the base64 of the SHA-256
// of its bytes, in single quotes with the algorithm in front.
std::string script_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
  // characters, plus 1 for the terminating NUL that EVP_EncodeBlock writes. The length it returns
  // leaves the NUL out.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Directive name -> sources, and how often each directive occurs.
struct Policy {
  std::map<std::string, std::vector<std::string>> directives;
  // A repeated directive overwrites its sources in the other map, so only this count reveals the
  // repeat.
  std::map<std::string, int> count;
};

Policy parse_policy(std::string_view text) {
  Policy p;
  size_t start = 0;
  // The last piece has no semicolon after it: end becomes text.size(), start then passes it, and
  // the loop stops.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string piece(text.substr(start, end - start));
    std::vector<std::string> words;
    size_t i = 0;
    while (i < piece.size()) {
      while (i < piece.size() && piece[i] == ' ') ++i;
      size_t j = piece.find(' ', i);
      if (j == std::string::npos) j = piece.size();
      // Trailing spaces bring i to the end of the piece, where j equals i and there is no word to
      // add.
      if (j > i) words.push_back(piece.substr(i, j - i));
      i = j;
    }
    // A piece without words, as after a closing semicolon, is no directive; the check also keeps
    // words[0] valid.
    if (!words.empty()) {
      ++p.count[words[0]];
      p.directives[words[0]] = std::vector<std::string>(words.begin() + 1, words.end());
    }
    start = end + 1;
  }
  return p;
}

TEST(AssetTable, HoldsThePageItsScriptsOneStylesheetTenFontSubsetsAndTheSymbolFonts) {
  std::map<std::string, int> kinds;
  for (const AssetEntry& e : pages().entries) {
    const std::string path(e.path);
    ASSERT_TRUE(path.starts_with("/")) << path;
    kinds[path.substr(path.rfind('.'))]++;
    EXPECT_TRUE(find_asset(pages(), e.path).has_value()) << path << " does not decompress";
  }
  // The 7 scripts are index and the six named below; the 14 fonts are ten Open Sans subsets and
  // four symbol fonts.
  EXPECT_EQ(kinds,
            (std::map<std::string, int>{{".html", 1}, {".js", 7}, {".css", 1}, {".woff2", 14}}));
  // The returned path is not needed here: entry_path itself fails the test unless exactly one
  // entry matches.
  for (std::string_view view :
       {"index", "menu", "settings", "onboarding", "snip", "hotkey", "keysteps"})
    entry_path("/assets/" + std::string(view) + "-", ".js");
  // The "-wdth-normal-" after the subset keeps "latin" from also matching the "latin-ext" file.
  for (std::string_view subset : {"cyrillic-ext", "cyrillic", "greek-ext", "greek", "hebrew",
                                  "latin-ext", "latin", "math", "symbols", "vietnamese"})
    entry_path("/assets/open-sans-" + std::string(subset) + "-wdth-normal-", ".woff2");
  // The symbols of the copy and close buttons, the prompts' emoji and the menu's link.
  for (std::string_view font :
       {"noto-sans-math-latin", "noto-sans-symbols-2-symbols", "noto-emoji-9", "noto-emoji-3"})
    entry_path("/assets/" + std::string(font) + "-400-normal-", ".woff2");
}

TEST(AssetTable, EveryModuleScriptHasExactlyOneHashOfItsOwnBytes) {
  // Multisets ignore the order of the hashes but still show one that is missing, left over or
  // listed twice.
  std::multiset<std::string> expected;
  for (const AssetEntry& e : pages().entries) {
    if (!e.path.ends_with(".js")) continue;
    auto bytes = find_asset(pages(), e.path);
    ASSERT_TRUE(bytes) << e.path;
    expected.insert(script_hash(*bytes));
  }
  std::multiset<std::string> actual(pages().script_hashes.begin(), pages().script_hashes.end());
  EXPECT_EQ(actual, expected);
  // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make 53.
  for (const auto& h : actual) EXPECT_EQ(h.size(), 53u) << h;

  ASSERT_EQ(pages().inline_script_hashes.size(), 1u);
  EXPECT_EQ(pages().inline_script_hashes[0].page, "/index.html");
  EXPECT_TRUE(pages().inline_script_hashes[0].hashes.empty());
}

TEST(AssetTable, PageIsTheBareShellWithoutInlineScriptOrStyle) {
  auto page = find_asset(pages(), "/index.html");
  ASSERT_TRUE(page);
  const std::string main_js = entry_path("/assets/index-", ".js");
  const std::string css = entry_path("/assets/index-", ".css");
  EXPECT_NE(page->find("<html lang=\"lt\">"), std::string::npos);
  EXPECT_NE(page->find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(page->find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
  EXPECT_NE(page->find("<title>Kestrix</title>"), std::string::npos);
  EXPECT_NE(page->find("<script type=\"module\" crossorigin src=\"" + main_js + "\"></script>"),
            std::string::npos);
  EXPECT_NE(page->find("<link rel=\"stylesheet\" crossorigin href=\"" + css + "\">"),
            std::string::npos);
  EXPECT_NE(page->find("<div id=\"app\"></div>"), std::string::npos);
  size_t scripts = 0;
  // Closing tags are not counted, since a slash follows their "<". The search resumes one
  // character on, or it would find the same tag again.
  for (size_t at = page->find("<script"); at != std::string::npos;
       at = page->find("<script", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(page->find("<style"), std::string::npos);
}

TEST(ServeAppRequest, AnswersByPathWithTypeOriginAndPolicy) {
  const std::string main_js = entry_path("/assets/index-", ".js");
  const std::string css = entry_path("/assets/index-", ".css");
  const std::string font = entry_path("/assets/open-sans-latin-wdth-normal-", ".woff2");
  const std::string index = *find_asset(pages(), "/index.html");
  const std::string main_bytes = *find_asset(pages(), main_js);

  // The first hyphen is the one after "index", so the path becomes "/assets/index%2D..." and finds
  // its entry only if it is decoded before the lookup.
  std::string percent_main = main_js;
  percent_main.replace(percent_main.find('-'), 1, "%2D");

  struct Case {
    std::string path, query;
    std::string type;
    // Points at index or main_bytes above, which must outlive the cases.
    const std::string* body;  // expected bytes
    bool policy;
  };
  // A query, whether in its own field or still attached to the path, does not change the answer,
  // nor does a fragment. A path that matches nothing, even one that is not valid UTF-8 once
  // decoded, gets the start page with status 200 and the policy.
  const Case cases[] = {
      {"/index.html", "", "text/html; charset=utf-8", &index, true},
      {"/index.html", "view=settings&tab=key", "text/html; charset=utf-8", &index, true},
      {"/index.html?view=menu", "", "text/html; charset=utf-8", &index, true},
      {"/", "", "text/html; charset=utf-8", &index, true},
      {"", "", "text/html; charset=utf-8", &index, true},
      {"/index", "", "text/html; charset=utf-8", &index, true},
      {"/assets/", "", "text/html; charset=utf-8", &index, true},
      {"/assets/missing-AAAAAAAA.js", "", "text/html; charset=utf-8", &index, true},
      {"/%FF%FE", "", "text/html; charset=utf-8", &index, true},
      {main_js, "", "text/javascript; charset=utf-8", &main_bytes, false},
      {main_js + "#top", "", "text/javascript; charset=utf-8", &main_bytes, false},
      {percent_main, "", "text/javascript; charset=utf-8", &main_bytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + "?" + c.query);
    const AppResponse r = get_page(c.path, c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "velorin://localhost");
    EXPECT_EQ(has_header(r, "Content-Security-Policy"), c.policy);
    EXPECT_TRUE(r.body == *c.body);
  }

  const AppResponse sheet = get_page(css);
  EXPECT_EQ(header(sheet, "Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(has_header(sheet, "Content-Security-Policy"));
  EXPECT_NE(sheet.body.find("Open Sans Variable"), std::string::npos);

  const AppResponse woff = get_page(font);
  EXPECT_EQ(header(woff, "Content-Type"), "application/font-woff");
  EXPECT_FALSE(has_header(woff, "Content-Security-Policy"));
  const std::string original = testing::read_file(
      VELORIN_SOURCE_DIR
      "/web/node_modules/@fontsource-variable/open-sans/files/open-sans-latin-wdth-normal.woff2");
  ASSERT_FALSE(original.empty()) << "the page build's npm packages are not installed";
  EXPECT_TRUE(woff.body == original) << "a font was changed on its way into the table";
}

TEST(ServeAppRequest, PagePolicyIsTheBaseWithOneScriptSrcOfSelfAndTheScriptHashes) {
  const AppResponse r = get_page("/");
  const Policy served = parse_policy(header(r, "Content-Security-Policy"));
  const Policy base = parse_policy(page_policy_base());

  EXPECT_EQ(served.count.at("script-src"), 1);
  for (const auto& [name, n] : served.count) EXPECT_EQ(n, 1) << name;
  // Compared as sets, because the order of sources in a directive has no meaning.
  std::set<std::string> sources(served.directives.at("script-src").begin(),
                                served.directives.at("script-src").end());
  std::set<std::string> expected(pages().script_hashes.begin(), pages().script_hashes.end());
  expected.insert("'self'");
  EXPECT_EQ(sources, expected);
  // 'self' and the 7 script hashes make 8; counting the unsorted list also catches a source given
  // twice, which the set would hide.
  EXPECT_EQ(served.directives.at("script-src").size(), 8u);

  auto without_script = served.directives;
  without_script.erase("script-src");
  // Equality here also means that the base has no script-src of its own: serving adds that
  // directive and leaves the others as they were.
  EXPECT_EQ(without_script, base.directives);
  EXPECT_EQ(base.directives.at("connect-src"), (std::vector<std::string>{"'none'"}));
}

// A small table of the real streams under other paths, a stream that is no Brotli at all and
// one cut short.
struct SmallTable {
  // These strings own the compressed bytes that the entries only view, so they are filled before
  // the entries are made and must not change afterwards. A copied SmallTable would still view the
  // strings of the first.
  std::string index_stream, script_stream;
  std::array<AssetEntry, 5> entries;
  std::array<std::string_view, 1> hashes{"'sha256-AAAA'"};
  std::array<std::string_view, 1> inline_hashes{"'sha256-INLINE'"};
  std::array<PageScriptHashes, 1> inline_map;
  AssetTable table;

  SmallTable() {
    for (const AssetEntry& e : pages().entries) {
      if (e.path == "/index.html") index_stream = std::string(e.data);
      if (e.path.starts_with("/assets/index-") && e.path.ends_with(".js"))
        script_stream = std::string(e.data);
    }
    entries = {{{"/index.html", index_stream},
                {"/docs/index.html", index_stream},
                {"/app.js", script_stream},
                {"/broken.js", "not a brotli stream at all"},
                {"/cut.js", std::string_view(script_stream).substr(0, script_stream.size() / 2)}}};
    // Only the page under /docs has an inline hash, which lets a policy show which page it was
    // made for.
    inline_map = {{{"/docs/index.html", inline_hashes}}};
    table = {entries, hashes, inline_map};
  }
};

TEST(ServeAppRequest, StreamsThatDoNotDecompressCountAsMissing) {
  SmallTable t;
  EXPECT_FALSE(find_asset(t.table, "/broken.js"));
  EXPECT_FALSE(find_asset(t.table, "/cut.js"));
  EXPECT_FALSE(find_asset(t.table, "/APP.JS"));  // exact keys only
  EXPECT_TRUE(find_asset(t.table, "/app.js"));

  // An entry that is present but does not decompress is answered like an unknown path, with the
  // start page and its HTML type, not with an error or half a script.
  for (std::string_view path : {"/broken.js", "/cut.js"}) {
    const AppResponse r =
        serve_app_request(t.table, page_policy_base(), AppRequest{"GET", std::string(path), ""});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_TRUE(r.body == *find_asset(t.table, "/index.html"));
  }
}

TEST(ServeAppRequest, TriesTheNameAsAFolderWithItsOwnPageAndInlineHashes) {
  SmallTable t;
  // "/docs/" is no entry itself, so "/docs/index.html" is tried before the start page. Both hold
  // the same stream, so the body could not tell them apart; the inline hash in the policy does.
  const AppResponse r =
      serve_app_request(t.table, "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'",
                        AppRequest{"GET", "/docs/", ""});
  EXPECT_EQ(r.status, 200);
  // A base that already has a script-src keeps its sources and gets the hashes appended, first
  // those of the table, then the page's inline ones.
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AAAA' "
            "'sha256-INLINE'");
  // Without a script-src in the base, one is added that starts with 'self'; this page has no
  // inline hashes, so only the table's follow.
  EXPECT_EQ(page_policy(t.table, "default-src 'self'", "/index.html"),
            "default-src 'self'; script-src 'self' 'sha256-AAAA'");
}

TEST(ServeAppRequest, NothingToServeIsA500WithTheLookedUpName) {
  // With no entries even the fallback to the start page finds nothing, which is what leads to the
  // 500.
  const AssetTable empty{};
  struct Case {
    std::string path, body;
  } cases[] = {
      {"/missing.js", "asset not found: missing.js"},
      {"/", "asset not found: index.html"},
      {"/a%20b/", "asset not found: a b"},
      {"/%FF", "asset not found: \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const AppResponse r =
        serve_app_request(empty, page_policy_base(), AppRequest{"GET", c.path, ""});
    EXPECT_EQ(r.status, 500) << c.path;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "velorin://localhost");
    // The plain text error carries no page policy, though it still names the allowed origin.
    EXPECT_FALSE(has_header(r, "Content-Security-Policy"));
  }
}

}  // namespace
}  // namespace velorin
