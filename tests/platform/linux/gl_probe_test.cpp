/*
 * Checks how the web view's rendering is chosen. choose_rendering is a decision on given facts, so
 * its table needs no graphics hardware, while probe_gl is tested on the real process environment,
 * which has to be put back afterwards.
 */
#include "platform/linux/gl_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velorin::linux_desktop {
namespace {

TEST(GlProbe, SoftwareRenderingUnlessARenderNodeCanDrawIn3d) {
  struct Case {
    const char* what;
    GlFacts facts;
    ViewRendering expected;
  };
  // One capable node is enough, and a driver without a known name counts as capable. The software
  // switch outweighs both: with it set, even i915 gives Software.
  const Case cases[] = {
      {"no render node (Xvfb, most virtual machines)", {false, {}}, ViewRendering::Software},
      {"a GPU", {false, {"amdgpu"}}, ViewRendering::Accelerated},
      {"a driver that cannot be named", {false, {"unknown"}}, ViewRendering::Accelerated},
      {"only nodes without a 3D engine", {false, {"vgem", "vkms"}}, ViewRendering::Software},
      {"one such node beside a GPU", {false, {"vgem", "i915"}}, ViewRendering::Accelerated},
      {"Mesa told to render in software", {true, {"i915"}}, ViewRendering::Software},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_rendering(c.facts), c.expected);
  }
}

// Puts the test's environment back as it found it.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    // The value is copied, since a later setenv may change or free the text getenv points to.
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    // An unset variable is kept apart from an empty one, so it is removed again and not set to an
    // empty text.
    if (value_)
      setenv(name_, value_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> value_;
};

TEST(GlProbe, TheUsersSoftwareSwitchIsRead) {
  SavedVariable saved_always("LIBGL_ALWAYS_SOFTWARE"), saved_gallium("GALLIUM_DRIVER");
  struct Case {
    const char* variable;
    const char* value;
    bool forced;
  };
  const Case cases[] = {{"LIBGL_ALWAYS_SOFTWARE", "1", true},
                        {"LIBGL_ALWAYS_SOFTWARE", "0", false},
                        {"GALLIUM_DRIVER", "llvmpipe", true},
                        {"GALLIUM_DRIVER", "radeonsi", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // Both variables are cleared first, so neither the user's settings nor the previous case can
    // decide the result.
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
    unsetenv("GALLIUM_DRIVER");
    setenv(c.variable, c.value, 1);
    EXPECT_EQ(probe_gl().forced_software, c.forced);
  }
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  unsetenv("GALLIUM_DRIVER");
  EXPECT_FALSE(probe_gl().forced_software);
}

}  // namespace
}  // namespace velorin::linux_desktop
