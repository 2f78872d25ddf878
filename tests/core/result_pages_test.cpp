/*
 * Checks on a real temporary file system which result pages a cleanup deletes, which folders are
 * accepted as private, and when the autostart setting is applied. The cleanup cases age their
 * files relative to the fixture's fake clock, run the cleanup and then compare the disk with what
 * each entry expected. Links and entries outside the cleaned folder are part of these checks,
 * because a followed link would reach files that must stay. The private folder cases look at
 * permission bits and ownership directly.
 */
#include "core/result_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app.h"
#include "core/autostart.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Sets the modification time of `path` itself (a link is not followed).
void set_page_modified(const fs::path& path, WallTime t) {
  // Split into whole seconds and the remainder, as timespec wants: 1.5 s becomes tv_sec 1 and
  // tv_nsec 500000000. The time must not lie before the epoch, where the cast towards zero would
  // leave a negative remainder.
  const auto since_epoch = t.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = secs.count();
  times[0].tv_nsec = times[1].tv_nsec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count();
  // A failed ASSERT leaves only this helper, not the calling test, and it compiles here because
  // the function returns void.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

enum class Entry { File, Folder, Link };

struct Page {
  std::string name;
  Entry kind;
  std::chrono::seconds age;  // before the clock's wall time; negative: in the future
  // Whether the entry must be gone after one cleanup.
  bool deleted;
};

TEST(CleanupResultPages, DeletesOnlyOldRegularFilesWithAResultPageName) {
  AppFixture f;
  const fs::path pages = result_pages_dir(*f.app);
  EXPECT_EQ(pages, f.fake.paths.result_pages_dir());
  fs::create_directories(pages);
  const WallTime now = f.fake.clock.wall_now();
  const auto day = std::chrono::seconds(24h);

  // A file outside the folder that a link in it points to; it is old and its name matches.
  const fs::path outside = f.dir / "kestrix-target.html";
  write_file(outside, "the user's own file");
  // Older than a day, so a cleanup that followed the link would find nothing in its age or name to
  // spare it.
  set_page_modified(outside, now - day - 1h);

  // The age limit is strict: a day and one second goes, exactly a day stays. Name rows each miss
  // the pattern in one way, such as the capital K or the ending .htm, while being old enough to
  // go.
  const Page table[] = {
      {"kestrix-20260301-101010.html", Entry::File, day + 1s, true},
      {"kestrix-.html", Entry::File, day + 1s, true},
      {"kestrix-\xff.html", Entry::File, day + 1s, true},  // not UTF-8: still the rule's name
      {"kestrix-exactly-a-day.html", Entry::File, day, false},
      {"kestrix-almost.html", Entry::File, day - 60s, false},
      {"kestrix-future.html", Entry::File, -day * 3, false},
      {"kestrix-1.htm", Entry::File, day * 2, false},
      {"Kestrix-1.html", Entry::File, day * 2, false},
      {"report.html", Entry::File, day * 2, false},
      {"kestrix-1.html.bak", Entry::File, day * 2, false},
      {"kestrix-old.html", Entry::Folder, day * 2, false},
      {"kestrix-link.html", Entry::Link, day * 2, false},
  };
  for (const Page& p : table) {
    const fs::path path = pages / p.name;
    switch (p.kind) {
      case Entry::File:
        write_file(path, "<html></html>");
        break;
      case Entry::Folder:
        fs::create_directory(path);
        write_file(path / "kestrix-inner.html", "x");
        // The file inside is old and well named too, so it shows that the cleanup does not descend
        // into folders.
        set_page_modified(path / "kestrix-inner.html", now - day * 2);
        break;
      case Entry::Link:
        fs::create_symlink(outside, path);
        break;
    }
    // Must come after the writes above, since creating a file, or adding one to a folder, sets the
    // modification time to the present. A negative age adds: minus three days gives a time three
    // days ahead.
    set_page_modified(path, now - p.age);
  }

  cleanup_result_pages(*f.app);

  // symlink_status looks at the entry itself, so a link counts as present whatever its target
  // does.
  for (const Page& p : table)
    EXPECT_EQ(!fs::exists(fs::symlink_status(pages / p.name)), p.deleted) << p.name;
  EXPECT_EQ(read_file(outside), "the user's own file");
  EXPECT_TRUE(fs::exists(pages / "kestrix-old.html" / "kestrix-inner.html"));
}

TEST(CleanupResultPages, NoFolderOrALinkedFolderIsLeftAlone) {
  AppFixture f;
  cleanup_result_pages(*f.app);  // no folder: nothing happens
  EXPECT_FALSE(fs::exists(result_pages_dir(*f.app)));

  // The folder itself replaced by a link to somewhere else: nothing there is touched.
  const fs::path elsewhere = f.dir / "documents";
  write_file(elsewhere / "kestrix-mine.html", "x");
  set_page_modified(elsewhere / "kestrix-mine.html", f.fake.clock.wall_now() - 72h);
  // Only the parent is made, because creating the link fails if something already has its name.
  fs::create_directories(result_pages_dir(*f.app).parent_path());
  fs::create_directory_symlink(elsewhere, result_pages_dir(*f.app));
  cleanup_result_pages(*f.app);
  EXPECT_TRUE(fs::exists(elsewhere / "kestrix-mine.html"));
}

TEST(EnsurePrivateDir, CreatesAFolderOnlyTheUserCanEnter) {
  TempDir dir;
  const fs::path path = dir / "runtime" / "Velorin";
  // Neither folder in the path exists yet, so the call has to create the parent as well.
  ASSERT_TRUE(ensure_private_dir(path).ok());
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);

  // An existing folder of ours is accepted and tightened.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  // The mode goes from 0741 back to 0700.
  ASSERT_TRUE(ensure_private_dir(path).ok());
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
}

TEST(EnsurePrivateDir, RefusesALinkOrAFile) {
  TempDir dir;
  fs::create_directory(dir / "real");
  // Opened to everyone so that a permission change made through the link would be visible below.
  fs::permissions(dir / "real", fs::perms::all);
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto linked = ensure_private_dir(dir / "link");
  EXPECT_FALSE(linked.ok());
  // The link's target was not touched.
  EXPECT_EQ(fs::status(dir / "real").permissions(), fs::perms::all);

  write_file(dir / "file", "x");
  EXPECT_FALSE(ensure_private_dir(dir / "file").ok());
}

TEST(EnsurePrivateDir, RefusesAFolderOfAnotherUser) {
  // Changing a file's owner takes root rights, so an ordinary user's run skips this.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempDir dir;
  const fs::path path = dir / "theirs";
  fs::create_directory(path);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto result = ensure_private_dir(path);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("another user"), std::string::npos) << result.error();
}

TEST(SetAutostart, FollowsTheSettingUnlessPackaged) {
  AppFixture f;
  set_autostart(*f.app, true);
  EXPECT_EQ(f.fake.autostart.enabled(), true);
  set_autostart(*f.app, false);
  EXPECT_EQ(f.fake.autostart.enabled(), false);

  AppFixture packaged;
  packaged.fake.autostart.set_packaged(true);
  set_autostart(*packaged.app, true);
  set_autostart(*packaged.app, false);
  // An empty optional is neither on nor off: a recorded false from the second call would fail
  // here.
  EXPECT_EQ(packaged.fake.autostart.enabled(), std::nullopt);
}

}  // namespace
}  // namespace velorin
