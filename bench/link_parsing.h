#pragma once
// How fast addresses are read: parses per second of the URL parser over the web-platform-tests
// inputs, and link recognition calls per second on 2048-byte texts (one address at the length
// limit, one ordinary paragraph that fails at its first space).
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

struct LinkParsingOptions {
  int passes = 0;
  int rounds = 0;  // of the whole input set within one pass
};

Result<std::vector<Figure>> measure_link_parsing(const LinkParsingOptions& options);

}  // namespace velorin::bench
