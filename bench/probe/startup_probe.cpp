// The start-up probe of the benchmark: the program's own start-up, as its entry runs it, with
// the hotkey and tray ports timed. Linked like the program, so that loading it costs the same.
// Started by velorin_bench under a private HOME; prints
//   startup <hotkeys> <tray> <main entered> <platform open> <description built> <start-up done>
//           <keyring calls> <HTTP client> <tray asked> <loop's first turn>
// (CLOCK_MONOTONIC, ns; the two spans in ns) and ends. The tray makes its GTK widgets on the main
// loop's first turn, which comes after start-up; the probe lets the loop turn once.
#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "app/program.h"
#include "base/config.h"
#include "core/app.h"
#include "net/curl_client.h"
#include "support/replace_ports.h"

namespace velorin::bench {
namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// The hotkey port, with the time its last registration returned.
class TimedHotkeys final : public GlobalHotkeys {
 public:
  explicit TimedHotkeys(GlobalHotkeys& inner) : inner_(inner) {}
  Status<> register_hotkey(const KeyCombo& combo,
                           std::function<void(HotkeyState)> handler) override {
    auto result = inner_.register_hotkey(combo, std::move(handler));
    done_ = monotonic_ns();
    return result;
  }
  void unregister_all() override { inner_.unregister_all(); }
  Status<> release_all() override { return inner_.release_all(); }
  long long done() const { return done_; }

 private:
  GlobalHotkeys& inner_;
  std::atomic<long long> done_{0};
};

// The tray port, with the time its icon was made.
class TimedTray final : public Tray {
 public:
  explicit TimedTray(Tray& inner) : inner_(inner) {}
  Status<> create(const TraySpec& spec) override {
    asked_ = monotonic_ns();
    auto result = inner_.create(spec);
    if (result) made_ = monotonic_ns();
    return result;
  }
  Status<> set_item_text(const std::string& id, const std::string& text) override {
    return inner_.set_item_text(id, text);
  }
  Status<> set_item_enabled(const std::string& id, bool enabled) override {
    return inner_.set_item_enabled(id, enabled);
  }
  Status<> set_tooltip(const std::string& text) override { return inner_.set_tooltip(text); }
  Status<> set_shown(bool shown) override { return inner_.set_shown(shown); }
  bool host_present() override { return inner_.host_present(); }
  void set_menu_handler(std::function<void(const std::string& id)> h) override {
    inner_.set_menu_handler(std::move(h));
  }
  void set_icon_handler(std::function<void(TrayIconEvent, SteadyTime)> h) override {
    inner_.set_icon_handler(std::move(h));
  }
  long long made() const { return made_; }
  long long asked() const { return asked_; }

 private:
  Tray& inner_;
  std::atomic<long long> made_{0};
  std::atomic<long long> asked_{0};
};

// The keyring port, with the time its calls took before the tray was made.
class TimedCredentials final : public CredentialStore {
 public:
  explicit TimedCredentials(CredentialStore& inner) : inner_(inner) {}
  CredentialRead read(const std::string& target) override {
    const long long from = monotonic_ns();
    auto out = inner_.read(target);
    spent_ += monotonic_ns() - from;
    return out;
  }
  Status<> write(const std::string& target, const std::string& value) override {
    const long long from = monotonic_ns();
    auto out = inner_.write(target, value);
    spent_ += monotonic_ns() - from;
    return out;
  }
  Status<> remove(const std::string& target) override { return inner_.remove(target); }
  long long spent() const { return spent_; }

 private:
  CredentialStore& inner_;
  std::atomic<long long> spent_{0};
};

}  // namespace

int run_startup_probe() {
  const long long entered = monotonic_ns();
  // The timed ports outlive the program, which holds them.
  std::optional<TimedHotkeys> hotkeys;
  std::optional<TimedTray> tray;
  std::optional<TimedCredentials> credentials;
  std::atomic<long long> client_spent{0};
  long long platform_open = 0;
  long long described = 0;
  long long done = 0;

  ProgramHooks hooks;
  hooks.wrap_ports = [&](Platform p, PlatformHost&) {
    hotkeys.emplace(p.hotkeys);
    tray.emplace(p.tray);
    credentials.emplace(p.credentials);
    return replace_ports(p, {.tray = &*tray, .hotkeys = &*hotkeys, .credentials = &*credentials});
  };
  hooks.http_factory = [&client_spent](std::chrono::milliseconds limit) {
    const long long from = monotonic_ns();
    auto client = make_curl_client(CurlOptions{.connect_timeout = limit});
    client_spent += monotonic_ns() - from;
    return client;
  };
  hooks.on_stage = [&](ProgramHooks::Stage stage, App&) {
    switch (stage) {
      case ProgramHooks::Stage::PlatformOpen:
        platform_open = monotonic_ns();
        break;
      case ProgramHooks::Stage::Described:
        described = monotonic_ns();
        break;
      case ProgramHooks::Stage::HostConnected:
        break;
      case ProgramHooks::Stage::SetUp:
        done = monotonic_ns();
        break;
    }
  };
  auto program = Program::open(build_config(), {"velorin_bench"}, std::move(hooks));
  if (!program) {
    const ProgramEnd& end = program.error();
    std::fprintf(stderr, "probe: %s\n",
                 end.message.empty() ? "another instance runs" : end.message.c_str());
    return 1;
  }
  App& app = (*program)->app();
  // Queued behind the tray's own first-turn work, at the same priority.
  struct FirstTurn {
    MainLoop& loop;
    long long at = 0;
  } first_turn{app.platform().main_loop};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* turn = static_cast<FirstTurn*>(data);
        turn->at = monotonic_ns();
        turn->loop.quit(0);
        return G_SOURCE_REMOVE;
      },
      &first_turn, nullptr);
  (void)(*program)->run();
  std::printf("startup %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld\n", hotkeys->done(),
              tray->made(), entered, platform_open, described, done, credentials->spent(),
              client_spent.load(), tray->asked(), first_turn.at);
  std::fflush(stdout);
  // The figures are out: nothing of the program's ending is measured.
  _exit(0);
}

}  // namespace velorin::bench

int main() {
  return velorin::bench::run_startup_probe();
}
