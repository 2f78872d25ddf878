/*
 * Settles WebKit's policy questions for a view: TRUE means the decision was made here, FALSE
 * leaves it to WebKit's default handler.
 */
#include "platform/linux/web_policy.h"

namespace velorin::linux_desktop {

gboolean decide_web_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           const std::function<bool(const char* uri)>& allow) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without an address is refused before the rule is asked, so allow never gets
      // null.
      if (uri && allow(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Refused without asking allow, even for an address it would accept in the view itself.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A response the view cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // A type the view can show goes on loading by default.
      return FALSE;
  }
  return FALSE;
}

}  // namespace velorin::linux_desktop
