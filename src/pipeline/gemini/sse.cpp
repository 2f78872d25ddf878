/*
 * Turns the bytes of a streamed response into StreamEvents. exchange_sse runs the HTTP call and
 * passes the pieces of a 200 body to SseReader::feed, which cuts them into events at blank lines.
 * Each event's data lines are joined, parsed and mapped by events_from_json; dispatch then sends
 * text and sources to the sink and keeps truncation and failure as state of the reader. A failure
 * or a fired stop token ends the reading for good. Once the transport has ended, exchange_sse
 * weighs its result against that state and calls finish only for a 200 stream that ended normally.
 */
#include "pipeline/gemini/sse.h"

#include <array>

#include "base/text.h"

namespace velorin {
namespace {

// Gives null both for a missing key and for a value that is no object, so lookups can be chained
// without type checks. A key holding JSON null counts as present. The pointer leads into `object`
// and lives no longer than it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The length of the Unicode White_Space character at the front of valid UTF-8 `s`, or 0.
size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::array<std::string_view, 8> kOthers = {
      "\xC2\x85",      // U+0085
      "\xC2\xA0",      // U+00A0
      "\xE1\x9A\x80",  // U+1680
      "\xE2\x80\xA8",  // U+2028
      "\xE2\x80\xA9",  // U+2029
      "\xE2\x80\xAF",  // U+202F
      "\xE2\x81\x9F",  // U+205F
      "\xE3\x80\x80",  // U+3000
  };
  for (std::string_view w : kOthers)
    if (s.starts_with(w)) return w.size();
  // U+2000 to U+200A
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}

// Removes the whole run of white space, where the event-stream format itself drops a single space
// after the colon.
std::string_view trim_leading_white_space(std::string_view s) {
  while (size_t n = white_space_at(s)) s.remove_prefix(n);
  return s;
}

// The joined "data:" values of one event.
std::string event_data(std::string_view bytes) {
  // "data: [1,\r\ndata: 2]" becomes "[1,\n2]". Lines of other fields and comment lines are
  // skipped. The flag, not the emptiness of the string, decides on the joining line feed, so an
  // empty first data line still counts as a line.
  std::string data;
  bool any = false;
  while (true) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without a line feed keeps its ending; for a "\r\n\r\n" separator, feed has
    // already left the carriage return out.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("data:")) {
      if (any) data += '\n';
      data += trim_leading_white_space(line.substr(5));
      any = true;
    }
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return data;
}

// Reasons outside this list, such as "STOP", produce no event; "MAX_TOKENS" is handled by the
// caller.
bool is_blocking_finish(std::string_view reason) {
  static constexpr std::array<std::string_view, 7> kBlocking = {
      "SAFETY", "RECITATION", "OTHER", "LANGUAGE", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII"};
  for (std::string_view r : kBlocking)
    if (r == reason) return true;
  return false;
}

StreamEvent event_of(StreamEvent::Kind kind, std::string text = {}) {
  StreamEvent event;
  event.kind = kind;
  event.text = std::move(text);
  return event;
}

}  // namespace

std::vector<GroundingSource> extract_sources(const json& chunks) {
  std::vector<GroundingSource> sources;
  if (!chunks.is_array()) return sources;
  for (const json& chunk : chunks) {
    const json* web = member(chunk, "web");
    if (!web) continue;
    const std::string* title = text_member(*web, "title");
    const std::string* uri = text_member(*web, "uri");
    if (title && uri) sources.push_back({*title, *uri});
  }
  return sources;
}

std::vector<StreamEvent> events_from_json(const json& value) {
  using Kind = StreamEvent::Kind;
  std::vector<StreamEvent> events;
  // An error object stands alone: whatever else the value holds is ignored.
  if (const json* error = member(value, "error")) {
    StreamEvent event = event_of(Kind::Error);
    // A code that is negative or no integer leaves 0. Larger ones keep their low 16 bits: 429
    // stays 429, while 70000 becomes 4464.
    if (const json* code = member(*error, "code");
        code && code->is_number_integer() &&
        (code->is_number_unsigned() || code->get<int64_t>() >= 0))
      event.code = static_cast<uint16_t>(code->get<uint64_t>() & 0xFFFF);
    if (const std::string* message = text_member(*error, "message")) event.text = *message;
    events.push_back(std::move(event));
    return events;
  }
  // Feedback without a textual block reason does not end the work; the candidates are still read.
  if (const json* feedback = member(value, "promptFeedback")) {
    if (const std::string* reason = text_member(*feedback, "blockReason")) {
      events.push_back(event_of(Kind::Blocked, *reason));
      return events;
    }
  }
  const json* candidates = member(value, "candidates");
  if (!candidates || !candidates->is_array() || candidates->empty()) return events;
  const json& candidate = candidates->front();

  std::string text;
  if (const json* content = member(candidate, "content")) {
    if (const json* parts = member(*content, "parts"); parts && parts->is_array()) {
      // The answer's parts are joined into one event, and parts flagged as thoughts are left out:
      // "Hel", a thought, then "lo" give a single "Hello".
      for (const json& part : *parts) {
        const json* thought = member(part, "thought");
        if (thought && thought->is_boolean() && thought->get<bool>()) continue;
        if (const std::string* piece = text_member(part, "text")) text += *piece;
      }
    }
  }
  if (!text.empty()) events.push_back(event_of(Kind::Text, std::move(text)));

  if (const json* metadata = member(candidate, "groundingMetadata")) {
    if (const json* chunks = member(*metadata, "groundingChunks")) {
      auto sources = extract_sources(*chunks);
      if (!sources.empty()) {
        StreamEvent event = event_of(Kind::Sources);
        event.sources = std::move(sources);
        events.push_back(std::move(event));
      }
    }
  }

  // Comes last so that text and sources from the same value reach the sink before a blocking
  // reason ends the read.
  if (const std::string* reason = text_member(candidate, "finishReason")) {
    if (*reason == "MAX_TOKENS")
      events.push_back(event_of(Kind::Truncated));
    else if (is_blocking_finish(*reason))
      events.push_back(event_of(Kind::Blocked, *reason));
  }
  return events;
}

SseReader::SseReader(StreamSink sink, const Clock& clock, std::stop_token stop)
    : sink_(std::move(sink)), clock_(clock), stop_(std::move(stop)) {}

bool SseReader::feed(std::string_view piece) {
  if (ended()) return false;
  buffer_.append(piece);
  // Events end at the earliest "\r\n\r\n" or "\n\n". Every separator holds a line feed, so one
  // pass over the line feeds finds them; a separator that may still be completing by the next
  // piece is looked at again then.
  size_t start = 0;
  // `start` is where the current event begins and `at` is where the search for a line feed
  // resumes; `at` never falls behind `start`.
  size_t at = scan_from_;
  while (!ended()) {
    const size_t lf = buffer_.find('\n', at);
    if (lf == std::string::npos) {
      at = buffer_.size();
      break;
    }
    // The line feed is the last byte so far, so it must be looked at again. After "data:1\n" the
    // scan stays at offset 6, and a following piece "\n" completes the separator there.
    if (lf + 1 >= buffer_.size()) {
      at = lf;
      break;
    }
    size_t event_end = std::string::npos;
    size_t next = 0;
    // In "a\r\n\r\n" the first line feed is at 2: the event ends at 1, before its carriage return,
    // and the next begins at 5. Requiring `lf > start` keeps the look-back inside the current
    // event and the buffer.
    if (buffer_[lf + 1] == '\n') {
      event_end = lf;
      next = lf + 2;
    } else if (buffer_[lf + 1] == '\r' && lf > start && buffer_[lf - 1] == '\r') {
      if (lf + 2 >= buffer_.size()) {
        at = lf;
        break;
      }
      if (buffer_[lf + 2] == '\n') {
        event_end = lf - 1;
        next = lf + 3;
      }
    }
    if (event_end == std::string::npos) {
      at = lf + 1;
      continue;
    }
    // The view points into `buffer_`, so the buffer must not change until the handler returns;
    // finished events are erased together after the loop.
    handle_event(std::string_view(buffer_).substr(start, event_end - start));
    start = at = next;
  }
  if (ended()) return false;
  buffer_.erase(0, start);
  // The offset is rebased to the shortened buffer: with `start` 10 and `at` 14, the next call
  // resumes at 4.
  scan_from_ = at - start;
  // Only the unfinished rest is measured, so a large piece made of complete events does not trip
  // the limit.
  if (buffer_.size() > kMaxPendingBytes) {
    failure_ = ApiError{ApiErrorKind::Network, {}};
    return false;
  }
  return true;
}

void SseReader::finish() {
  if (ended()) return;
  buffer_.clear();
  // A default StreamEvent has the kind Done.
  sink_(StreamEvent{});
}

void SseReader::handle_event(std::string_view bytes) {
  // Repairing UTF-8 waits for the complete event, because a character may be split between two
  // pieces and would look broken in either one.
  const std::string data =
      event_data(is_valid_utf8(bytes) ? std::string(bytes) : to_valid_utf8(bytes));
  if (data.empty()) return;
  const auto value = parse_json_bounded(data);
  // An event whose data does not parse is skipped and the stream goes on.
  if (!value) return;
  for (const StreamEvent& event : events_from_json(*value)) {
    dispatch(event);
    // Checked after each event, since dispatch may have recorded a failure or the sink's work may
    // have outlasted a stop request.
    if (ended()) return;
  }
}

void SseReader::dispatch(const StreamEvent& event) {
  using Kind = StreamEvent::Kind;
  switch (event.kind) {
    case Kind::Text:
    case Kind::Sources:
      sink_(event);
      break;
    case Kind::Truncated:
      truncated_ = true;
      break;
    case Kind::Blocked:
      failure_ = ApiError{ApiErrorKind::Blocked, event.text};
      break;
    case Kind::Error: {
      // The message is wrapped as an error body so that the classifier used for refused responses
      // can serve here too.
      const json error = {{"error", {{"message", event.text}}}};
      failure_ = classify_api_error(event.code, dump_compact(error), clock_.wall_now());
      break;
    }
    case Kind::Done:
      break;
  }
}

ApiError transport_error(HttpErrorKind kind) {
  return {kind == HttpErrorKind::Timeout ? ApiErrorKind::Timeout : ApiErrorKind::Network, {}};
}

SseExchange exchange_sse(HttpClient& http, const HttpRequest& request, std::stop_token stop,
                         const StreamSink& sink, const Clock& clock) {
  SseReader reader(sink, clock, stop);
  // Stays 0 until a head arrives, which is how the code below recognises an exchange without one.
  int status = 0;
  bool body_too_large = false;
  std::string body;
  HttpSink http_sink{
      [&](const HttpHead& head) {
        status = head.status;
        return !stop.stop_requested();
      },
      [&](std::string_view piece) {
        if (stop.stop_requested()) return false;
        if (status == 200) return reader.feed(piece);
        // Tested before appending, so the stored body never exceeds the limit.
        if (body.size() + piece.size() > kMaxErrorBodyBytes) {
          body_too_large = true;
          return false;
        }
        body.append(piece);
        return true;
      },
  };
  auto result = http.stream(request, http_sink, stop);

  SseExchange exchange;
  // The order of these checks matters. A callback that returns false cuts the transfer short, so
  // the transport's result alone cannot tell why it ended: cancellation is tested first, then the
  // reader's own failure and the oversized body, and only then a transport error.
  if (stop.stop_requested()) {
    exchange.end = SseExchange::End::Cancelled;
    // Whether a head came before the cancel matters to the service route's accounting.
    exchange.status = static_cast<uint16_t>(status < 0 || status > 0xFFFF ? 0 : status);
    return exchange;
  }
  if (result) status = result->status;
  if (status == 200 && reader.failure()) {
    exchange.end = SseExchange::End::Failed;
    exchange.error = *reader.failure();
    return exchange;
  }
  if (body_too_large) {
    exchange.end = SseExchange::End::Failed;
    exchange.error = ApiError{ApiErrorKind::Network, {}};
    return exchange;
  }
  if (!result && (status == 0 || status == 200)) {
    // No head at all, or a stream that broke.
    exchange.end = SseExchange::End::Failed;
    exchange.error = transport_error(result.error().kind);
    exchange.transport = result.error().kind;
    exchange.connecting = result.error().connecting;
    return exchange;
  }
  if (status != 200) {
    // A refusal whose body could not be read whole is classified as an empty body.
    exchange.end = SseExchange::End::Refused;
    exchange.status = static_cast<uint16_t>(status < 0 || status > 0xFFFF ? 0 : status);
    if (result) exchange.body = to_valid_utf8(body);
    return exchange;
  }
  // Reached only with status 200 and a transport that succeeded; a stream that broke may have
  // delivered text but never sends Done.
  reader.finish();
  exchange.end = SseExchange::End::Done;
  exchange.truncated = reader.truncated();
  return exchange;
}

}  // namespace velorin
