#pragma once
// What a desktop reads from a menu or start-at-login entry the program wrote.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velorin::testing {

// The command line a desktop would run for the entry (or for its action's `group`): Exec
// unescaped as a string, split by the shell rules, then "%%" expanded (the only field code a bare
// path can produce). An entry that cannot be read or split fails the test and gives nothing.
inline std::vector<std::string> desktop_entry_command(const std::filesystem::path& entry,
                                                      const char* group = "Desktop Entry") {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  std::vector<std::string> out;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    gchar* exec = g_key_file_get_string(file, group, "Exec", &error);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, &error)) {
      for (gchar** a = argv; *a; ++a) {
        std::string arg = *a;
        for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1))
          arg.replace(at, 2, "%");
        out.push_back(arg);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  if (error) ADD_FAILURE() << entry << ": " << error->message;
  g_clear_error(&error);
  g_key_file_free(file);
  return out;
}

}  // namespace velorin::testing
