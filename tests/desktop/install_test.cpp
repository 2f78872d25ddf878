// The program installed as a user installs it: scripts/install.sh puts the build into ~/.local of
// a private home, the installed program runs on the test desktop and turns start at login on,
// and uninstalling takes every installed file away again.
#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "base/image_codec.h"
#include "core/settings.h"
#include "support/dead_ports.h"
#include "support/desktop/desktop_entry.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "desktop/desktop_session.h"

namespace velorin::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppId = "com.lurvik.velorin";
constexpr const char* kInstallIdTarget = "Velorin/install-id";
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 256};

// The files under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (!it->is_directory()) out.insert(fs::relative(it->path(), root).string());
  return out;
}

std::string entry_value(const fs::path& entry, const char* key) {
  GKeyFile* file = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    value = text ? text : "";
    g_free(text);
  }
  g_key_file_free(file);
  return value;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(x_.get(), nullptr) << "needs an X display: run under scripts/with-desktop.sh";
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    keyring_clear(kInstallIdTarget);
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  void TearDown() override { keyring_clear(kInstallIdTarget); }

  // scripts/install.sh with `args`, installing what the tests' build folder holds, as the user of
  // the private home; its exit code.
  std::optional<int> install_script(std::vector<std::string> args, const std::string& name) {
    args.insert(args.begin(),
                {"/bin/bash", std::string(VELORIN_SOURCE_DIR) + "/scripts/install.sh"});
    Program script(args,
                   {{"VELORIN_INSTALL_BUILD_DIR", VELORIN_BINARY_DIR},
                    {"HOME", home()},
                    {"XDG_CONFIG_HOME", config().string()}},
                   logs_ / (name + ".out"));
    std::optional<int> code = script.wait_exit(180s);
    if (code != 0) ADD_FAILURE() << testing::read_file(logs_ / (name + ".out"));
    return code;
  }

  // A blank in the home folder's name: every path the program writes must survive it.
  fs::path home() const { return root_ / "a home"; }
  fs::path prefix() const { return home() / ".local"; }
  fs::path config() const { return home() / ".config"; }
  fs::path runtime() const { return root_ / "runtime"; }

  XConnection x_;
  WindowManagerForTest wm_;
  testing::TempDir root_;
  testing::TempDir logs_;
  testing::RefusingPort no_network_;
};

TEST_F(InstallTest, AUserInstallIsListedStartsAtLoginFromWhereItIsAndUninstallsWithoutTrace) {
  ASSERT_EQ(install_script({"--prefix", prefix().string()}, "install"), 0);

  // Exactly the program, its menu entry, its icons at every size it draws and its description.
  const std::string entry_name = std::string("share/applications/") + kAppId + ".desktop";
  const std::string metainfo_name = std::string("share/metainfo/") + kAppId + ".metainfo.xml";
  std::set<std::string> expected = {"bin/velorin", entry_name, metainfo_name};
  for (int size : kIconSizes)
    expected.insert(fmt::format("share/icons/hicolor/{0}x{0}/apps/{1}.png", size, kAppId));
  ASSERT_EQ(files_under(prefix()), expected);
  const fs::path program = prefix() / "bin" / "velorin";
  EXPECT_EQ(::access(program.c_str(), X_OK), 0);
  for (int size : kIconSizes) {
    const auto icon = decode_png(testing::read_file(
        prefix() / fmt::format("share/icons/hicolor/{0}x{0}/apps/{1}.png", size, kAppId)));
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width, size_t(size));
    EXPECT_EQ(icon->height, size_t(size));
  }

  // The menu entry starts the installed program and shows the theme's icon.
  const fs::path entry = prefix() / entry_name;
  EXPECT_EQ(testing::desktop_entry_command(entry), std::vector<std::string>{program.string()});
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << "the desktop does not take the menu entry";
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Velorin");
  EXPECT_STREQ(g_desktop_app_info_get_categories(info), "Utility;");
  GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
  ASSERT_TRUE(icon && G_IS_THEMED_ICON(icon));
  EXPECT_STREQ(g_themed_icon_get_names(G_THEMED_ICON(icon))[0], kAppId);
  g_object_unref(info);
  EXPECT_EQ(entry_value(entry, "StartupNotify"), "false");
  EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0)
      << "the entry does not validate, or desktop-file-validate is missing";

  // The installed program, with start at login on, on the test desktop.
  Settings settings = default_settings();
  settings.start_with_windows = true;
  const fs::path config = this->config();
  const fs::path autostart = config / "autostart" / (std::string(kAppId) + ".desktop");
  testing::write_file(config / kAppId / "settings.json", write_settings_json(settings));
  {
    Program velorin({program.string()},
                    private_environment({.home = home(),
                                         .config = config,
                                         .data = prefix() / "share",
                                         .cache = home() / ".cache",
                                         .runtime = runtime()},
                                        no_network_.origin()),
                    logs_ / "velorin.out");
    ASSERT_TRUE(velorin.started());
    // Start at login is applied right after the hotkeys are registered.
    ASSERT_TRUE(pump_until([&] { return fs::exists(autostart) || !velorin.running(); }, 60s) &&
                velorin.running())
        << "no start-at-login entry: " << testing::read_file(logs_ / "velorin.out");
    EXPECT_TRUE(x_.grabbed_elsewhere(XK_space, ControlMask)) << "the menu hotkey is not grabbed";
    EXPECT_TRUE(x_.grabbed_elsewhere(XK_0, ControlMask | ShiftMask))
        << "the translation hotkey is not grabbed";

    EXPECT_EQ(testing::desktop_entry_command(autostart),
              std::vector<std::string>{program.string()});
    EXPECT_EQ(entry_value(autostart, "Icon"), kAppId);
    EXPECT_TRUE(velorin.running());
  }
  // The program changed none of the installed files; what it keeps of its own in the data
  // folder is the user's and stays.
  const std::set<std::string> after_run = files_under(prefix());
  for (const std::string& file : expected) EXPECT_EQ(after_run.count(file), 1u) << file;
  for (int size : kIconSizes) {
    const std::string icon = fmt::format("share/icons/hicolor/{0}x{0}/apps/{1}.png", size, kAppId);
    const fs::path source =
        fs::path(VELORIN_SOURCE_DIR) / "src/core/data" / fmt::format("app_icon_{}.png", size);
    EXPECT_TRUE(testing::read_file(prefix() / icon) == testing::read_file(source))
        << icon << " is no longer the installed file";
  }

  ASSERT_EQ(install_script({"--uninstall", "--prefix", prefix().string()}, "uninstall"), 0);
  std::set<std::string> left;
  for (const std::string& file : after_run)
    if (!expected.count(file)) left.insert(file);
  EXPECT_EQ(files_under(prefix()), left)
      << "uninstalling removes the installed files, and only them";
  EXPECT_FALSE(fs::exists(autostart))
      << "the start-at-login entry still names the program that is gone";

  // An entry that starts another copy of the program is the user's and stays.
  const std::string other =
      "[Desktop Entry]\nType=Application\nName=Velorin\n"
      "Exec=\"/opt/velorin/bin/velorin\"\n";
  testing::write_file(autostart, other);
  ASSERT_EQ(install_script({"--uninstall", "--prefix", prefix().string()}, "uninstall-again"), 0);
  EXPECT_EQ(testing::read_file(autostart), other);
}

}  // namespace
}  // namespace velorin::e2e
