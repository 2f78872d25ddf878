#pragma once
// The records that ask for a run, announce it to the result window and buffer its events for
// replay.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/mode.h"

namespace velorin {

struct RunOptions {
  std::optional<std::string> tone;
  std::optional<std::string> style;
  std::optional<std::string> direction;
  std::optional<std::string> context;
  std::optional<std::string> previous;
  std::optional<std::string> shorter;
  bool operator==(const RunOptions&) const = default;
};

// What a run is asked to do.
struct RunRequest {
  Mode mode = Mode::Summary;
  std::string text = {};  // the input as captured
  RunOptions options = {};
  Place place = Place::Window;                      // where the answer goes
  std::optional<std::string> image = std::nullopt;  // base64 PNG of a screen area
};

// A run as the result window is told of it: the run as asked, and what the window shows of its
// mode.
struct RunStart {
  uint64_t run_id = 0;
  RunRequest asked;  // its image is never written into "run:start"
  std::string name;
  std::optional<std::string> hotkey;
  Output output = Output::Markdown;
};

struct BufferedEvent {
  std::string name;
  json payload;
};

// The events of one run, kept under one lock together with the run they belong to, so an
// event of an older run can never slip into a newer run's buffer.
struct ResultBuffer {
  uint64_t run_id = 0;  // 0: no run announced yet
  std::vector<BufferedEvent> events;
  size_t text_bytes = 0;  // of the texts in the buffered payloads
};

}  // namespace velorin
