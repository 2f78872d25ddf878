#pragma once
// The standard reason phrase of an HTTP status code, for the texts of a failed update request.
#include <string_view>

namespace velorin {

// "Not Found" for 404; "<unknown status code>" for a code without one.
std::string_view reason_phrase(int status);

}  // namespace velorin
