#include "net/http.h"

#include "base/text.h"
#include "platform/system_clock.h"

namespace velorin {

Clock& default_net_clock() {
  // Never destroyed: a client may still hold it while the program's statics go away.
  static SystemClock* clock = new SystemClock();
  return *clock;
}

const std::string* HttpHead::find(std::string_view name) const {
  const std::string lower = ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (key == lower) return &value;
  return nullptr;
}

Result<HttpResponse, HttpError> HttpClient::fetch(const HttpRequest& request, std::stop_token stop,
                                                  size_t max_body) {
  HttpResponse response;
  bool too_large = false;
  HttpSink sink{
      [&](const HttpHead& head) {
        response.head = head;
        return true;
      },
      [&](std::string_view data) {
        if (response.body.size() + data.size() > max_body) {
          too_large = true;
          return false;
        }
        response.body.append(data);
        return true;
      },
  };
  auto head = stream(request, sink, stop);
  if (!head) return fail(head.error());
  if (too_large) return fail(HttpError{HttpErrorKind::TooLarge, "response body too large"});
  response.head = std::move(head.value());
  return response;
}

}  // namespace velorin
