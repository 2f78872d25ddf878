#include "platform/linux/single_instance.h"

#include <gio/gio.h>

#include <fstream>
#include <iterator>

// A GApplication that leaves a start's arguments alone: GLib's own parsing would act on some
// (--help prints GLib's help and ends the start) instead of handing them to the running one.
struct VelorinApplication {
  GApplication parent;
};
struct VelorinApplicationClass {
  GApplicationClass parent_class;
};
G_DEFINE_TYPE(VelorinApplication, velorin_application, G_TYPE_APPLICATION)

static gboolean keep_arguments(GApplication*, gchar***, int* exit_status) {
  *exit_status = 0;
  return FALSE;  // not handled here: the command line goes to the primary instance
}

static void velorin_application_class_init(VelorinApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->local_command_line = keep_arguments;
}

static void velorin_application_init(VelorinApplication*) {}

namespace velorin::linux_desktop {
namespace {

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

GtkSingleInstance::GtkSingleInstance(std::vector<std::string> args, std::string app_id)
    : args_(args.empty() ? own_command_line() : std::move(args)),
      app_id_(app_id),
      app_(G_APPLICATION(g_object_new(velorin_application_get_type(), "application-id",
                                      app_id.c_str(), "flags", G_APPLICATION_HANDLES_COMMAND_LINE,
                                      nullptr))) {
  g_signal_connect(app_, "command-line", G_CALLBACK(&GtkSingleInstance::on_command_line), this);
}

GtkSingleInstance::~GtkSingleInstance() {
  g_signal_handlers_disconnect_by_data(app_, this);
  g_object_unref(app_);
}

bool GtkSingleInstance::acquire(
    std::function<void(std::vector<std::string>, std::string)> on_second) {
  on_second_ = std::move(on_second);
  GError* error = nullptr;
  if (!g_application_register(app_, nullptr, &error)) {
    // GLib treats a missing session bus as "no other instance" itself; this is a bus that
    // misbehaves. Either way nobody else can be reached, so carry on as the only instance.
    g_clear_error(&error);
    return true;
  }
  if (!g_application_get_is_remote(app_)) return true;

  // Another process holds the name: hand it this start's arguments (GLib adds the working
  // directory) and wait until it has taken them.
  std::vector<char*> argv;
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(app_, static_cast<int>(args_.size()), argv.data());
  return false;
}

namespace {

// The bus's answer to a name request about the application's own name; 0 when it gave none.
guint32 call_bus(GDBusConnection* bus, const char* method, GVariant* args, std::string& why) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    why = error ? error->message : "no answer";
    g_clear_error(&error);
    return 0;
  }
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code;
}

}  // namespace

Status<> GtkSingleInstance::release() {
  // Without a registration on the bus no later start can find this one.
  if (!g_application_get_is_registered(app_)) return ok();
  if (g_application_get_is_remote(app_)) return fail("this process is not the running instance");
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  if (!bus) return ok();
  // The name is what a second start looks for; the objects may stay until the process ends.
  std::string why;
  const guint32 code = call_bus(bus, "ReleaseName", g_variant_new("(s)", app_id_.c_str()), why);
  if (code == 0) return fail("the program's name on the session bus was not given up: " + why);
  // 1: released; 2: nobody holds it; 3: another process does.
  if (code == 3) return fail("another process holds the program's name on the session bus");
  released_ = true;
  return ok();
}

Status<> GtkSingleInstance::reclaim() {
  if (!released_) return ok();
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  if (!bus) return fail("the session bus is gone");
  std::string why;
  // 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE: a name someone else took meanwhile stays theirs.
  const guint32 code =
      call_bus(bus, "RequestName", g_variant_new("(su)", app_id_.c_str(), 4u), why);
  if (code == 0) return fail("the program's name on the session bus was not taken back: " + why);
  // 1: now the owner; 4: was the owner already.
  if (code != 1 && code != 4)
    return fail("another process took the program's name on the session bus");
  released_ = false;
  return ok();
}

int GtkSingleInstance::on_command_line(GApplication*, GApplicationCommandLine* line, void* self) {
  auto* instance = static_cast<GtkSingleInstance*>(self);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  if (instance->on_second_) instance->on_second_(std::move(args), cwd ? cwd : "");
  return 0;
}

}  // namespace velorin::linux_desktop
