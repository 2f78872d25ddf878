#include "platform/linux/secret_store.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace velorin::linux_desktop {
namespace {

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Whether a Secret Service owns its name on the session bus; without one there is nothing to
// test against (and no fallback to test either). A keyring daemon started just before the tests
// may still be claiming the name, so it gets a few seconds.
bool secret_service_running() {
  static const bool running = [] {
    // Without a session bus of its own, GLib would start one through X11 rather than fail.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return false;
    }
    bool owned = false;
    for (int i = 0; i < 100 && !owned; ++i) {
      owned = name_has_owner(bus, "org.freedesktop.secrets");
      if (!owned) g_usleep(50 * 1000);
    }
    g_object_unref(bus);
    return owned;
  }();
  return running;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!secret_service_running())
      GTEST_SKIP() << "no Secret Service on the session bus (run under dbus-run-session with "
                      "an unlocked gnome-keyring-daemon)";
  }
  // Names of this process only, so a run never meets the items of another.
  std::string target(const std::string& name) const {
    return "Velorin/test-" + std::to_string(::getpid()) + "-" + name;
  }
  SecretStore store{"com.lurvik.velorin"};
};

// Invalid UTF-8 and a NUL byte inside; the length is the literal's own, without its end.
constexpr char kNotText[] = "not text: \xff\xfe and a \0 byte";

TEST_F(SecretStoreTest, StoresValuesByteForByte) {
  const std::string values[] = {
      "  AIza key with surrounding blanks \t",
      std::string(kNotText, sizeof kNotText - 1),
      "\xC5\xBE\xC4\x97 text",
  };
  for (const std::string& value : values) {
    ASSERT_TRUE(store.write(target("exact"), value).ok());
    CredentialRead read = store.read(target("exact"));
    ASSERT_EQ(read.status, CredentialRead::Status::Found) << read.message;
    EXPECT_EQ(read.value, value);
  }
  ASSERT_TRUE(store.remove(target("exact")).ok());
}

TEST_F(SecretStoreTest, ReplacesRemovesAndTellsNotFound) {
  EXPECT_EQ(store.read(target("never")).status, CredentialRead::Status::NotFound);

  ASSERT_TRUE(store.write(target("key"), "first").ok());
  ASSERT_TRUE(store.write(target("other"), "unrelated").ok());
  ASSERT_TRUE(store.write(target("key"), "second").ok());
  CredentialRead read = store.read(target("key"));
  ASSERT_EQ(read.status, CredentialRead::Status::Found) << read.message;
  EXPECT_EQ(read.value, "second");

  ASSERT_TRUE(store.remove(target("key")).ok());
  EXPECT_EQ(store.read(target("key")).status, CredentialRead::Status::NotFound);
  // Removing what is not there succeeds.
  EXPECT_TRUE(store.remove(target("key")).ok());

  read = store.read(target("other"));
  ASSERT_EQ(read.status, CredentialRead::Status::Found) << read.message;
  EXPECT_EQ(read.value, "unrelated");
  ASSERT_TRUE(store.remove(target("other")).ok());
}

TEST_F(SecretStoreTest, ItemsOfAnotherApplicationAreNotOurs) {
  SecretStore other{"org.example.other"};
  ASSERT_TRUE(other.write(target("shared"), "theirs").ok());
  EXPECT_EQ(store.read(target("shared")).status, CredentialRead::Status::NotFound);
  ASSERT_TRUE(store.write(target("shared"), "ours").ok());
  EXPECT_EQ(other.read(target("shared")).value, "theirs");
  EXPECT_EQ(store.read(target("shared")).value, "ours");
  ASSERT_TRUE(store.remove(target("shared")).ok());
  ASSERT_TRUE(other.remove(target("shared")).ok());
}

// Locking a keyring cannot be undone without a password prompt, so this runs in a keyring of
// its own: the test starts itself again inside a private session bus with a fresh keyring
// daemon, and that inner run locks it.
constexpr const char* kLockedChild = "VELORIN_TEST_LOCKED_KEYRING";

TEST(SecretStoreLocked, ALockedKeyringReadsAsAnErrorNotAsMissing) {
  if (std::getenv(kLockedChild)) {
    ASSERT_TRUE(secret_service_running());
    SecretStore store{"com.lurvik.velorin"};
    ASSERT_TRUE(store.write("Velorin/install-id", "kept").ok());

    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    const CredentialRead read = store.read("Velorin/install-id");
    EXPECT_EQ(read.status, CredentialRead::Status::Error) << read.value;
    EXPECT_FALSE(read.message.empty());
    EXPECT_FALSE(store.write("Velorin/install-id", "lost").ok());
    return;
  }

  gchar* session = g_find_program_in_path("dbus-run-session");
  gchar* keyring = g_find_program_in_path("gnome-keyring-daemon");
  const bool tools = session && keyring;
  g_free(session);
  g_free(keyring);
  if (!tools) GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";

  velorin::testing::TempDir home;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // The inner keyring lives wholly under the private HOME: an outer session's keyring folder or
  // control socket would otherwise be found and asked to unlock with the wrong password.
  const std::string home_env = "HOME=" + home.path().string();
  const std::string data_env = "XDG_DATA_HOME=" + (home.path() / "data").string();
  std::filesystem::create_directories(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  const std::string runtime_env = "XDG_RUNTIME_DIR=" + (home.path() / "run").string();
  const std::string child_env = fmt::format("{}=1", kLockedChild);
  const char* script =
      "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
      "exec \"$0\" --gtest_filter=SecretStoreLocked.*";
  const char* argv[] = {"env",
                        "-u",
                        "DISPLAY",
                        home_env.c_str(),
                        data_env.c_str(),
                        runtime_env.c_str(),
                        child_env.c_str(),
                        "dbus-run-session",
                        "--",
                        "sh",
                        "-c",
                        script,
                        self.c_str(),
                        nullptr};
  gint status = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, nullptr, nullptr, &status, &error))
      << (error ? error->message : "");
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "the inner run failed";
}

}  // namespace
}  // namespace velorin::linux_desktop
