#include "sse_throughput.h"

#include <chrono>
#include <string_view>

#include "pipeline/gemini/sse.h"
#include "platform/system_clock.h"

namespace velorin::bench {
namespace {

constexpr size_t kPiece = 4096;

// One "data:" event the way the API writes a streamed candidate, with the CR LF separators.
std::string candidate_event(const std::string& text, bool last) {
  ordered_json part = {{"text", text}};
  ordered_json candidate = {
      {"content", {{"parts", ordered_json::array({part})}, {"role", "model"}}}, {"index", 0}};
  if (last) candidate["finishReason"] = "STOP";
  ordered_json event = {
      {"candidates", ordered_json::array({candidate})},
      {"usageMetadata",
       {{"promptTokenCount", 812}, {"candidatesTokenCount", 64}, {"totalTokenCount", 876}}},
      {"modelVersion", "gemini-3.5-flash-lite"},
      {"responseId", "bXlzdHJlYW0tYmVuY2htYXJr"}};
  return "data: " + dump_compact(event) + "\r\n\r\n";
}

// Answer text with the escapes and multi-byte characters a real answer has.
std::string answer_text(size_t bytes) {
  static const std::string kSentence =
      "**Santrauka:** the text says that \"quotes\", tabs\tand line breaks\nare escaped; "
      "\u0161\u012f \u017eod\u017e\u0173 ra\u0161ymas \u2013 Lietuvi\u0173 kalba. ";
  std::string text;
  while (text.size() < bytes) text += kSentence;
  return text;
}

struct Stream {
  std::string body;
  size_t events = 0;
  size_t text_bytes = 0;  // what the sink must receive in all
};

Stream build_stream(size_t total_bytes, size_t text_per_event) {
  const std::string text = answer_text(text_per_event);
  Stream stream;
  while (stream.body.size() < total_bytes) {
    stream.body += candidate_event(text, false);
    ++stream.events;
    stream.text_bytes += text.size();
  }
  stream.body += candidate_event("", true);
  return stream;
}

// One pass; the time in seconds, or an error when the reader did not hand over every piece.
Result<double> feed_once(const Stream& stream, const Clock& clock) {
  size_t received = 0;
  size_t events = 0;
  SseReader reader(
      [&](const StreamEvent& event) {
        if (event.kind != StreamEvent::Kind::Text) return;
        received += event.text.size();
        ++events;
      },
      clock);
  const std::string_view body = stream.body;
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < body.size(); at += kPiece)
    if (!reader.feed(body.substr(at, kPiece))) return fail("the reader ended the stream early");
  reader.finish();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (reader.failure())
    return fail("the reader failed: " + std::string(api_error_code(reader.failure()->kind)));
  if (received != stream.text_bytes || events != stream.events)
    return fail("the reader handed over " + std::to_string(received) + " of " +
                std::to_string(stream.text_bytes) + " answer bytes");
  return took.count();
}

Result<Figure> measure(const std::string& name, const Stream& stream, int passes,
                       const Clock& clock) {
  Figure figure{name, "MB/s", {}};
  if (auto warm = feed_once(stream, clock); !warm) return fail(warm.error());
  for (int i = 0; i < passes; ++i) {
    auto seconds = feed_once(stream, clock);
    if (!seconds) return fail(seconds.error());
    figure.samples.push_back(static_cast<double>(stream.body.size()) / 1e6 / *seconds);
  }
  return figure;
}

}  // namespace

Result<std::vector<Figure>> measure_sse_throughput(const SseOptions& options) {
  SystemClock clock;
  std::vector<Figure> figures;
  // About a streamed chunk of a real answer: a few hundred bytes of text per event.
  auto typical = measure("sse_feed_answer_events", build_stream(options.stream_bytes, 300),
                         options.passes, clock);
  if (!typical) return fail("answer-sized events: " + typical.error());
  figures.push_back(std::move(*typical));
  // Each event spans 64 pieces.
  auto large = measure("sse_feed_256k_events", build_stream(options.stream_bytes, 256 << 10),
                       options.passes, clock);
  if (!large) return fail("large events: " + large.error());
  figures.push_back(std::move(*large));
  return figures;
}

}  // namespace velorin::bench
