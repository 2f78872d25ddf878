#pragma once
// Ports that only the main thread may use report a call from elsewhere; tests turn the report
// into a failure.
#include <functional>
#include <string>

#include "platform/main_loop.h"

namespace velorin::fake {

// Called with a description of the offending call. The default prints it and aborts.
void set_thread_violation_handler(std::function<void(const std::string&)> handler);
void require_main_thread(const MainLoop& loop, const char* call);

}  // namespace velorin::fake
