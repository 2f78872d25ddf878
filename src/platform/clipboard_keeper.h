#pragma once
// The clipboard's keeper. Where the desktop keeps a selection only while its owner runs (X11)
// and no clipboard manager takes it over, the program's content outlives the program in a small
// process of its own: the program's executable started again with a private argument, handed the
// content by the ending program (Clipboard::hand_over), which serves it until another program
// takes the clipboard and then ends. It opens no window and starts no toolkit.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velorin {

// The executable to start as the keeper: the build that runs in this process, also after an
// update put a new file in its place.
std::filesystem::path clipboard_keeper_executable();

// The keeper's whole life when `args` are its start, with its exit code; nothing for any other
// start, which goes on as the program.
std::optional<int> run_clipboard_keeper(const std::vector<std::string>& args);

}  // namespace velorin
