/*
 * Reduces a page address to its scheme, host and any written port. GLib splits the address in
 * parse, which copies the pieces into a ParsedUri, and origin_of joins them again without path,
 * query or user info.
 */
#include "platform/linux/webview_origin.h"

#include <glib.h>

#include "platform/windows.h"

namespace velorin::linux_desktop {
namespace {

struct ParsedUri {
  std::string scheme;  // lower case
  std::string host;
  int port = -1;
  bool has_userinfo = false;
};

std::optional<ParsedUri> parse(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!parsed) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ParsedUri out;
  const char* host = g_uri_get_host(parsed);
  if (host) out.host = host;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
  out.scheme = scheme;
  g_free(scheme);
  out.port = g_uri_get_port(parsed);
  out.has_userinfo = g_uri_get_userinfo(parsed) != nullptr;
  g_uri_unref(parsed);
  // `host` pointed into the GUri just let go, so only its being null may be tested here.
  if (!host) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view uri) {
  auto parsed = parse(uri);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  std::string origin = parsed->scheme + "://" + parsed->host;
  // -1 means no port was written; a written :443 stays, even for https.
  if (parsed->port != -1) origin += ":" + std::to_string(parsed->port);
  return origin;
}

}  // namespace velorin::linux_desktop
