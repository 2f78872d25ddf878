/*
 * Answers page requests from the compiled-in table. A request path is cut at its query, decoded
 * and turned into a short list of candidate keys; the first key whose Brotli stream decompresses
 * supplies the body. The content type is then taken from the bytes, the requested name or the key
 * found, in that order. Pages also get a policy that joins the base policy with the script hashes
 * of the table. No state is kept between calls.
 */
#include "core/appconfig/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text.h"

namespace velorin {
namespace {

// Decompresses a whole stream of unknown output size by growing the buffer until the decoder
// reports success. An empty, damaged or truncated stream gives nothing, never a partial result.
std::optional<std::string> brotli_decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The floor of 64 keeps the doubling below effective for tiny or empty streams. A stream of 100
  // bytes gets buffers of 100, 200, 400 and so on.
  std::string out(std::max<size_t>(stream.size(), 64), '\0');
  size_t available_in = stream.size();
  auto next_in = reinterpret_cast<const uint8_t*>(stream.data());
  size_t written = 0;
  for (;;) {
    size_t available_out = out.size() - written;
    // Worked out again on each pass, because the resize may have moved the buffer.
    auto next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder lowers available_out by what it wrote, so the difference is the total written so
    // far, not just this pass.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or a stream cut short
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A" (4 * 16 + 1 = 65), while a final
    // "%4" is copied unchanged. Decoding is done once, so "%2541" yields "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Only `s` is lowered, so `prefix` must already be in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

std::optional<std::string_view> sniff_type(std::string_view body) {
  if (body.starts_with("wOF2") || body.starts_with("wOFF")) return "application/font-woff";
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // White space before the first tag is skipped, but only the first 512 bytes are looked at.
  const std::string_view text = trim_ascii(body.substr(0, 512));
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"})
    if (starts_with_nocase(text, tag)) return "text/html; charset=utf-8";
  return std::nullopt;
}

std::optional<std::string_view> type_by_extension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "application/font-woff"},
      {".woff", "application/font-woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string lower = ascii_lower(name);
  for (const auto& [ext, type] : kTypes)
    if (ends_with(lower, ext)) return type;
  return std::nullopt;
}

// The words are views into `s`, so the text behind it must outlive them.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  while (!s.empty()) {
    const size_t start = s.find_first_not_of(" \t\n\r\f\v");
    if (start == std::string_view::npos) break;
    s.remove_prefix(start);
    const size_t end = s.find_first_of(" \t\n\r\f\v");
    words.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return words;
}

void add_unique(std::vector<std::string>& sources, std::string_view source) {
  for (const auto& s : sources)
    if (s == source) return;
  sources.emplace_back(source);
}

}  // namespace

std::optional<std::string> find_asset(const AssetTable& table, std::string_view key) {
  for (const AssetEntry& entry : table.entries)
    if (entry.path == key) return brotli_decompress(entry.data);
  return std::nullopt;
}

std::string page_policy(const AssetTable& table, std::string_view policy_base,
                        std::string_view page_key) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  std::string_view rest = policy_base;
  // Splits the base policy into directives. Empty pieces, such as the one after a closing ";", are
  // skipped, and the order is kept for the output.
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    const std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const auto words = split_words(piece);
    if (words.empty()) continue;
    Directive d{std::string(words[0]), {}};
    for (size_t i = 1; i < words.size(); ++i) d.sources.emplace_back(words[i]);
    directives.push_back(std::move(d));
  }

  // Taken only after parsing, since a growing vector would move its elements. Nothing is appended
  // to `directives` once the pointer is set.
  Directive* script = nullptr;
  for (auto& d : directives)
    if (d.name == "script-src") script = &d;
  if (!script) {
    directives.push_back({"script-src", {}});
    script = &directives.back();
  }
  // add_unique keeps a source already in the base policy, or a hash found in both tables, from
  // being listed twice.
  add_unique(script->sources, "'self'");
  for (std::string_view hash : table.script_hashes) add_unique(script->sources, hash);
  for (const PageScriptHashes& page : table.inline_script_hashes)
    if (page.page == page_key)
      for (std::string_view hash : page.hashes) add_unique(script->sources, hash);

  std::string policy;
  for (const auto& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d.name;
    for (const auto& s : d.sources) policy += " " + s;
  }
  return policy;
}

AppResponse serve_app_request(const AssetTable& table, std::string_view policy_base,
                              const AppRequest& request) {
  std::string_view path = request.path;
  // The query is cut before decoding, so an encoded "%3F" stays part of the name instead of
  // starting a query.
  path = path.substr(0, path.find_first_of("?#"));
  if (ends_with(path, "/")) path.remove_suffix(1);
  const std::string decoded = to_valid_utf8(percent_decode(path));
  std::string_view name = decoded;
  if (name.starts_with("/")) name.remove_prefix(1);
  const std::string requested = name.empty() ? std::string("index.html") : std::string(name);

  // "/settings/" is looked up as "/settings", "/settings.html", "/settings/index.html" and last
  // "/index.html". An unknown path therefore gets the index page with status 200; the 500 below
  // needs "/index.html" to fail too.
  const std::string keys[] = {"/" + requested, "/" + requested + ".html",
                              "/" + requested + "/index.html", "/index.html"};
  std::optional<std::string> body;
  std::string_view served_key;
  for (const std::string& key : keys) {
    body = find_asset(table, key);
    if (body) {
      // A view into `keys`, which lives until the function returns.
      served_key = key;
      break;
    }
  }

  AppResponse response;
  if (!body) {
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                        {"Access-Control-Allow-Origin", kAppOrigin}};
    response.body = "asset not found: " + requested;
    return response;
  }

  // Decided by the key found, not the name requested, so "/settings" served from "/settings.html"
  // still gets its policy.
  const bool page = ends_with(served_key, ".html");
  if (page) *body = to_valid_utf8(*body);
  std::string_view type = "application/octet-stream";
  if (auto t = sniff_type(*body))
    type = *t;
  else if (auto by_name = type_by_extension(requested))
    type = *by_name;
  else if (auto by_key = type_by_extension(served_key))
    type = *by_key;

  response.status = 200;
  response.headers = {{"Content-Type", std::string(type)},
                      {"Access-Control-Allow-Origin", kAppOrigin}};
  if (page)
    response.headers.emplace_back("Content-Security-Policy",
                                  page_policy(table, policy_base, served_key));
  response.body = std::move(*body);
  return response;
}

}  // namespace velorin
