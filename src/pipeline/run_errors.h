#pragma once
// A run that failed: its error kind, title and hint go to the result window as "run:error".
#include <cstdint>

#include "pipeline/api_error.h"

namespace velorin {

class App;

void report_run_error(App& app, uint64_t run_id, const ApiError& error);

}  // namespace velorin
