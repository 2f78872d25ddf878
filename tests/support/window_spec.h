#pragma once
// The window the tests make most: hidden, loading the page of its own label, 470 x 260.
#include <string>

#include "platform/windows.h"

namespace velorin::testing {

inline WindowSpec page_window_spec(const std::string& label, double width = 470,
                                   double height = 260) {
  WindowSpec spec;
  spec.label = label;
  spec.url = "index.html?view=" + label;
  spec.title = "Velorin";
  spec.width = width;
  spec.height = height;
  return spec;
}

}  // namespace velorin::testing
