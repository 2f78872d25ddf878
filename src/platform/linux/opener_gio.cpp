/*
 * Hands an address or a file to the desktop's default application; both ways end in one launch
 * helper that turns a GIO error into a failed Status.
 */
#include "platform/linux/opener_gio.h"

#include <gio/gio.h>

namespace velorin {
namespace {

Status<> launch(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return ok();
  std::string text = error ? error->message : "no application opens it";
  if (error) g_error_free(error);
  return fail("could not open " + std::string(uri) + ": " + text);
}

}  // namespace

Status<> GioOpener::open_url(const std::string& url) {
  // Only the presence of a scheme is tested: "page.html" has none and fails here.
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return fail("not an address: " + url);
  g_free(scheme);
  return launch(url.c_str());
}

Status<> GioOpener::open_file(const std::string& path) {
  GError* error = nullptr;
  // Escapes what an address cannot hold, so "a b" becomes "a%20b".
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "not an absolute path";
    if (error) g_error_free(error);
    return fail("could not open " + path + ": " + text);
  }
  Status<> result = launch(uri);
  g_free(uri);
  return result;
}

}  // namespace velorin
