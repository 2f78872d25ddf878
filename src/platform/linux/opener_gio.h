#pragma once
// Opening addresses and files with the desktop's default application, through GIO: the address
// or path is handed over as one argument and never passes through a shell.
#include "platform/opener.h"

namespace velorin {

class GioOpener final : public Opener {
 public:
  // Fails for a text without a scheme, or when no application takes it.
  Status<> open_url(const std::string& url) override;
  // The path must be absolute; it is opened as a file:// address.
  Status<> open_file(const std::string& path) override;
};

}  // namespace velorin
