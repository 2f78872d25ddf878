#pragma once
// The system's credential store: secrets of the current user by target name. Any thread.
#include <string>

#include "base/result.h"

namespace velorin {

struct CredentialRead {
  enum class Status { Found, NotFound, Error };
  Status status = Status::NotFound;
  std::string value;       // the stored bytes, exactly, when Found
  std::string message;     // the store's message, on Error
  bool timed_out = false;  // on Error: the store did not answer within its time limit
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialRead read(const std::string& target) = 0;
  // Creates or replaces; fails with the store's own message.
  virtual Status<> write(const std::string& target, const std::string& value) = 0;
  // Removing what is not there succeeds.
  virtual Status<> remove(const std::string& target) = 0;
};

}  // namespace velorin
