// The pages, served from memory by the request handler.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/linux/webview_host_internal.h"

namespace velorin::linux_desktop {

// --- pages served from memory ---

void WebViewHost::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The encoded flag leaves percent escapes in the path and query, so the handler gets %20 as
  // written.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  // The null tests come first, since building a string from a null host is undefined. Any written
  // port is refused, even with the right host.
  if (!parsed || !host || std::string(host) != kAppHost || g_uri_get_port(parsed) != -1) {
    if (parsed) g_uri_unref(parsed);
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an app address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  AppRequest app_request;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  app_request.method = method ? method : "GET";
  app_request.path = g_uri_get_path(parsed);
  if (app_request.path.empty()) app_request.path = "/";
  if (const char* query = g_uri_get_query(parsed)) app_request.query = query;
  // Every piece has been copied into app_request by now; the getters' pointers die with the GUri.
  g_uri_unref(parsed);

  AppResponse response =
      request_handler_ ? request_handler_(app_request) : AppResponse{404, {}, "not found"};

  // g_bytes_new copies the body, so the stream does not depend on `response`, which ends with this
  // call while WebKit may still be reading.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // WebKit takes the content type through a setter of its own; the name is matched in any letter
    // case, and of repeated headers the last one sets it.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace velorin::linux_desktop
