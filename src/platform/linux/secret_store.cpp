#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velorin::linux_desktop {

// Shared with calls that may outlive the store (see within_limit), so it owns its name.
struct SecretStore::Schema {
  std::string name;
  SecretSchema schema;
};

namespace {

struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

Attributes attributes(const std::string& target, const std::string& user) {
  // The table borrows the strings; they outlive every call it is used in.
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  return table;
}

std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "the Secret Service failed";
  if (error) g_error_free(error);
  return message;
}

// Runs `call` on a thread of its own and waits for it at most `limit`. libsecret's calls block
// until the service answers, and an unlock prompt may stay open for minutes: on time-out the
// call is cancelled and the caller gets `timed_out` at once. The thread owns everything it
// uses, so it may end after the caller has gone.
template <class T>
T within_limit(std::chrono::milliseconds limit, std::function<T(GCancellable*)> call, T timed_out) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<T> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call = std::move(call)] {
      T result = call(shared->cancellable);
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return timed_out;
  }
  std::unique_lock lock(shared->mutex);
  if (shared->done_cv.wait_for(lock, limit, [&] { return shared->done; }))
    return std::move(*shared->result);
  g_cancellable_cancel(shared->cancellable);
  return timed_out;
}

CredentialRead read_now(const SecretSchema& schema, const std::string& target,
                        const std::string& user, GCancellable* cancel);

std::string timeout_message(std::chrono::milliseconds limit) {
  return fmt::format("The keyring did not answer within {} seconds (it may be locked)",
                     (limit.count() + 999) / 1000);
}

}  // namespace

SecretStore::SecretStore(std::string schema_name, std::string user, std::chrono::milliseconds limit)
    : schema_name_(std::move(schema_name)),
      user_(std::move(user)),
      limit_(limit),
      schema_(std::make_shared<Schema>()) {
  schema_->name = schema_name_;
  schema_->schema.name = schema_->name.c_str();
  schema_->schema.flags = SECRET_SCHEMA_NONE;
  schema_->schema.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema_->schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema_->schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

SecretStore::~SecretStore() = default;

CredentialRead SecretStore::read(const std::string& target) {
  return within_limit<CredentialRead>(
      limit_,
      [schema = schema_, target, user = user_](GCancellable* cancel) {
        return read_now(schema->schema, target, user, cancel);
      },
      {CredentialRead::Status::Error, "", timeout_message(limit_), true});
}

namespace {

CredentialRead read_now(const SecretSchema& schema, const std::string& target,
                        const std::string& user, GCancellable* cancel) {
  GError* error = nullptr;
  Attributes attrs = attributes(target, user);
  // Searched item by item rather than with secret_password_lookup, which reports a keyring
  // that stayed locked (its unlock prompt dismissed or impossible) as if nothing were stored.
  GList* items = secret_service_search_sync(
      nullptr, &schema, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), cancel,
      &error);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return {CredentialRead::Status::Error, "", take_message(error)};
  }
  if (!items) return {CredentialRead::Status::NotFound, "", ""};

  SecretItem* item = SECRET_ITEM(items->data);
  CredentialRead read;
  if (secret_item_get_locked(item)) {
    read = {CredentialRead::Status::Error, "", "The keyring is locked"};
  } else if (SecretValue* value = secret_item_get_secret(item)) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    read = {CredentialRead::Status::Found, std::string(bytes, length), ""};
    secret_value_unref(value);
  } else {
    read = {CredentialRead::Status::Error, "",
            "The secret could not be read (the keyring may be locked)"};
  }
  g_list_free_full(items, g_object_unref);
  return read;
}

}  // namespace

Status<> SecretStore::write(const std::string& target, const std::string& value) {
  return within_limit<Status<>>(
      limit_,
      [schema = schema_, target, value, user = user_](GCancellable* cancel) -> Status<> {
        GError* error = nullptr;
        Attributes attrs = attributes(target, user);
        // A value with an explicit length keeps every byte, blanks and NULs included.
        SecretValue* secret =
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        const std::string label = "Velorin: " + target;
        const gboolean stored = secret_password_storev_binary_sync(
            &schema->schema, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, cancel,
            &error);
        secret_value_unref(secret);
        if (!stored || error) return fail(take_message(error));
        return ok();
      },
      fail(timeout_message(limit_)));
}

Status<> SecretStore::remove(const std::string& target) {
  return within_limit<Status<>>(
      limit_,
      [schema = schema_, target, user = user_](GCancellable* cancel) -> Status<> {
        GError* error = nullptr;
        Attributes attrs = attributes(target, user);
        // FALSE without an error means that nothing matched, which is what removing wants.
        secret_password_clearv_sync(&schema->schema, attrs.get(), cancel, &error);
        if (error) return fail(take_message(error));
        return ok();
      },
      fail(timeout_message(limit_)));
}

}  // namespace velorin::linux_desktop
