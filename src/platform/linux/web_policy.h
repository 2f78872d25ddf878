#pragma once
// The policy every web view of the program follows: a navigation (of any frame) loads only when
// the view's own rule allows its address, no new window opens, and nothing is downloaded.
#include <webkit2/webkit2.h>

#include <functional>

namespace velorin::linux_desktop {

// The handler of "decide-policy" for `decision`, with `allow` as the view's navigation rule.
gboolean decide_web_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           const std::function<bool(const char* uri)>& allow);

}  // namespace velorin::linux_desktop
