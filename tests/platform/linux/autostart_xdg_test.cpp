/*
 * Checks the desktop entry that starts the program at login. enable writes the entry, with an icon
 * if one was set, and disable removes it. The tests read the result back through GLib or a helper
 * that yields the command, because what counts is how a desktop understands the file, not just its
 * bytes. An icon must be handed over with set_icon before enable for the entry to show it.
 */
#include "platform/linux/autostart_xdg.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "support/desktop/desktop_entry.h"
#include "support/temp_dir.h"

namespace velorin::linux_desktop {
namespace {

using velorin::testing::desktop_entry_command;
using velorin::testing::read_file;
using velorin::testing::TempDir;
namespace fs = std::filesystem;

TEST(XdgAutostart, WritesTheEntryWholeAndRemovesIt) {
  TempDir dir;
  // Neither config nor autostart exists yet, so enable has to create the whole path.
  const fs::path folder = dir / "config" / "autostart";
  XdgAutostart autostart(folder, "com.lurvik.velorin", "Velorin", "/usr/bin/velorin");
  EXPECT_FALSE(autostart.is_packaged());
  EXPECT_EQ(autostart.entry_path(), folder / "com.lurvik.velorin.desktop");

  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(read_file(autostart.entry_path()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velorin\n"
            "Exec=\"/usr/bin/velorin\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Enabling again must succeed and still leave one file in the folder, with no second entry or
  // temporary file.
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
  // Disabling what is already gone counts as success.
  EXPECT_TRUE(autostart.disable().ok());
}

TEST(XdgAutostart, TheDesktopTakesTheEntryAsAnApplication) {
  TempDir dir;
  // The running test's own binary serves as the program, since it certainly exists and GLib can
  // find it.
  const fs::path self = fs::canonical("/proc/self/exe");
  XdgAutostart autostart(dir.path(), "com.lurvik.velorin", "Velorin", self);
  ASSERT_TRUE(autostart.enable().ok());
  // GLib splits Exec by the shell rules and refuses an entry whose program it cannot find.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(autostart.entry_path().c_str());
  ASSERT_NE(info, nullptr);
  g_object_unref(info);
}

TEST(XdgAutostart, ExecRunsExactlyThePathWhateverItHolds) {
  TempDir dir;
  // These paths hold characters with a meaning in an Exec line: blanks, quotes, dollar signs,
  // backticks, backslashes, percent codes such as %f, and line breaks.
  for (const std::string path : {
           "/opt/My Apps/velorin",
           "/home/u/we$ird \"quoted\" `tick` back\\slash/velorin",
           "/home/u/100% sure/%f %U/velorin",
           "/home/u/tab\there/new\nline/'single'/velorin",
           "/home/u/\xC5\xBEodis/velorin",
       }) {
    XdgAutostart autostart(dir.path(), "com.lurvik.velorin", "Velorin", path);
    ASSERT_TRUE(autostart.enable().ok()) << path;
    // A single element equal to the path shows that it was neither split at a blank nor changed by
    // expansion.
    EXPECT_EQ(desktop_entry_command(autostart.entry_path()), std::vector<std::string>{path});
  }
}

TEST(XdgAutostart, ExecValueFollowsTheDesktopEntryRules) {
  // Quoted, with " ` $ \ escaped inside the quotes and % doubled; then every backslash doubled
  // again as a string value. Launchers that expand $ or ` inside quotes need exactly this.
  auto exec = desktop_exec_value("/a b/$x\"y`z\\w%/v");
  ASSERT_TRUE(exec.ok());
  // A dollar sign first gains one backslash for the quotes, and doubling makes that two. The lone
  // backslash becomes two and then four, while the percent sign is doubled once.
  EXPECT_EQ(*exec, R"("/a b/\\$x\\"y\\`z\\\\w%%/v")");
}

TEST(XdgAutostart, RefusesAPathThatIsNotText) {
  TempDir dir;
  // The byte 0xff cannot occur in UTF-8. Both refusals must come before anything is written, as
  // the empty folder shows at the end.
  XdgAutostart broken(dir.path(), "com.lurvik.velorin", "Velorin", "/home/u/\xff/velorin");
  EXPECT_FALSE(broken.enable().ok());
  XdgAutostart unknown(dir.path(), "com.lurvik.velorin", "Velorin", "");
  EXPECT_FALSE(unknown.enable().ok());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

RgbaImage pattern_icon(size_t side) {
  RgbaImage icon{{}, side, side};
  // The first byte of each pixel counts up and wraps after 255, and every third pixel, starting
  // with the first, has alpha 0. Misplaced pixels, lost transparency or colour dropped from
  // transparent pixels would all make the decoded icon differ.
  for (size_t i = 0; i < side * side; ++i)
    icon.pixels.insert(icon.pixels.end(), {static_cast<uint8_t>(i), 0x26, 0x6e,
                                           static_cast<uint8_t>(i % 3 ? 255 : 0)});
  return icon;
}

TEST(XdgAutostart, TheEntryShowsTheIconPutIntoTheUsersTheme) {
  TempDir dir;
  const fs::path icons = dir / "data" / "icons";
  const fs::path self = fs::canonical("/proc/self/exe");
  XdgAutostart autostart(dir / "autostart", "com.lurvik.velorin", "Velorin", self, icons);
  const RgbaImage icon = pattern_icon(48);
  autostart.set_icon(icon);
  ASSERT_TRUE(autostart.enable().ok());

  // The size folder follows from the image's side, here 48, and the file name from the application
  // id.
  const fs::path expected = icons / "hicolor" / "48x48" / "apps" / "com.lurvik.velorin.png";
  EXPECT_EQ(autostart.icon_path(), expected);
  EXPECT_EQ(decode_png(read_file(expected)), icon);
  EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()),
            1)
      << "nothing but the icon is left beside it";

  // The desktop finds the entry's icon at exactly that file.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(autostart.entry_path().c_str());
  ASSERT_NE(info, nullptr);
  // The icon belongs to info and is not released here, whereas the path below is a new string that
  // must be freed.
  GIcon* shown = g_app_info_get_icon(G_APP_INFO(info));
  ASSERT_TRUE(shown && G_IS_FILE_ICON(shown));
  gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(shown)));
  EXPECT_EQ(std::string(path ? path : ""), expected.string());
  g_free(path);
  g_object_unref(info);
}

TEST(XdgAutostart, AnIconThatCannotBeWrittenLeavesTheEntryWithoutOne) {
  TempDir dir;
  // With a plain file in the place of the icons folder, no directory can be created under it, so
  // writing the icon fails.
  velorin::testing::write_file(dir / "icons", "a file where the folder should be");
  XdgAutostart autostart(dir / "autostart", "com.lurvik.velorin", "Velorin", "/usr/bin/velorin",
                         dir / "icons");
  autostart.set_icon(pattern_icon(32));
  ASSERT_TRUE(autostart.enable().ok()) << "the icon is not worth losing start at login";
  const std::string entry = read_file(autostart.entry_path());
  // The Icon line is left out altogether, as it would otherwise point to a file that does not
  // exist.
  EXPECT_EQ(entry.find("Icon="), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"/usr/bin/velorin\"\n"), std::string::npos) << entry;
}

// The entry's Icon value as a desktop reads it.
std::string icon_of(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::string icon;
  // A file that does not load and an entry without an Icon key both give an empty string.
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* value = g_key_file_get_string(file, "Desktop Entry", "Icon", nullptr);
    icon = value ? value : "";
    g_free(value);
  }
  g_key_file_free(file);
  return icon;
}

TEST(XdgAutostart, AnInstalledProgramNamesItsIconFromTheTheme) {
  struct Case {
    const char* layout;
    fs::path executable;  // under the case's folder
    fs::path menu_entry;  // written there too; empty: none
    bool installed;
  };
  // The program counts as installed when it lies in a bin folder and share/applications beside
  // that folder has a menu entry with its own id. Each of the other rows breaks one of these
  // conditions.
  const Case cases[] = {
      {"installed", "bin/velorin", "share/applications/com.lurvik.velorin.desktop", true},
      {"a bin folder with no menu entry", "bin/velorin", "", false},
      {"another program's menu entry", "bin/velorin", "share/applications/org.other.desktop",
       false},
      {"a build folder beside a menu entry", "build/velorin",
       "share/applications/com.lurvik.velorin.desktop", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path prefix = dir / "prefix";
    velorin::testing::write_file(prefix / c.executable, "program");
    if (!c.menu_entry.empty())
      velorin::testing::write_file(prefix / c.menu_entry, "[Desktop Entry]\n");
    const fs::path icons = dir / "data" / "icons";
    XdgAutostart autostart(dir / "autostart", "com.lurvik.velorin", "Velorin",
                           prefix / c.executable, icons);
    autostart.set_icon(pattern_icon(48));
    ASSERT_TRUE(autostart.enable().ok()) << c.layout;

    EXPECT_EQ(desktop_entry_command(autostart.entry_path()),
              std::vector<std::string>{(prefix / c.executable).string()})
        << c.layout;
    if (c.installed) {
      // An installed program gives just the icon's name, which the desktop looks up in its theme;
      // otherwise the entry holds the full path of the icon file written for it.
      EXPECT_EQ(icon_of(autostart.entry_path()), "com.lurvik.velorin") << c.layout;
      EXPECT_FALSE(fs::exists(icons)) << c.layout << ": the installed icons are left alone";
    } else {
      EXPECT_EQ(icon_of(autostart.entry_path()), autostart.icon_path().string()) << c.layout;
      EXPECT_TRUE(fs::is_regular_file(autostart.icon_path())) << c.layout;
    }
  }
}

}  // namespace
}  // namespace velorin::linux_desktop
