#pragma once
// Thread set-up the program asks of the operating system. Implemented per system
// (linux/threads_posix.cpp).
#include <cstddef>
#include <functional>

namespace velorin {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end. False,
// without running it, when no such thread could start.
bool run_with_stack(size_t stack_bytes, const std::function<void()>& body);

// Prepares the calling thread for network work: names it `name`, and makes a write to a
// connection the peer closed fail with an error instead of ending the program.
void prepare_network_thread(const char* name);

}  // namespace velorin
