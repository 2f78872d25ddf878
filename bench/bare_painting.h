#pragma once
// The bare one-view WebKitGTK program's painting, measured as the program's is: text handed to
// the page until it is on screen (X Damage), and the CPU of its whole tree for a streamed text.
#include <string>
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

class SpawnedProgram;
class XSession;

// Starts the bare program with `args`, every HTTP proxy pointing at `proxy`, and waits until
// its page has loaded and the window manager shows its window; returns that window.
Result<unsigned long> start_bare_webview(SpawnedProgram& bare, const std::string& proxy,
                                         const std::vector<std::string>& args, XSession& x);

// "bare_first_byte_to_pixels" over `rounds`, and "bare_stream_cpu_<size>" for 10 KB, 100 KB and
// 1 MB, each streamed in kStreamPieces pieces kStreamGap apart.
Result<std::vector<Figure>> measure_bare_painting(XSession& x, int rounds);

}  // namespace velorin::bench
