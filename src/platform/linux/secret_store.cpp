#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace velorin::linux_desktop {

struct SecretStore::Schema {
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

}  // namespace

SecretStore::SecretStore(std::string schema_name, std::string user)
    : schema_name_(std::move(schema_name)),
      user_(std::move(user)),
      schema_(std::make_unique<Schema>()) {
  schema_->schema.name = schema_name_.c_str();
  schema_->schema.flags = SECRET_SCHEMA_NONE;
  schema_->schema.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema_->schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema_->schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

SecretStore::~SecretStore() = default;

CredentialRead SecretStore::read(const std::string& target) {
  GError* error = nullptr;
  Attributes attrs = attributes(target, user_);
  // Searched item by item rather than with secret_password_lookup, which reports a keyring
  // that stayed locked (its unlock prompt dismissed or impossible) as if nothing were stored.
  GList* items = secret_service_search_sync(
      nullptr, &schema_->schema, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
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

Status<> SecretStore::write(const std::string& target, const std::string& value) {
  GError* error = nullptr;
  Attributes attrs = attributes(target, user_);
  // A value with an explicit length keeps every byte, blanks and NULs included.
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label = "Velorin: " + target;
  const gboolean stored =
      secret_password_storev_binary_sync(&schema_->schema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), secret, nullptr, &error);
  secret_value_unref(secret);
  if (!stored || error) return fail(take_message(error));
  return ok();
}

Status<> SecretStore::remove(const std::string& target) {
  GError* error = nullptr;
  Attributes attrs = attributes(target, user_);
  // FALSE without an error means that nothing matched, which is what removing wants.
  secret_password_clearv_sync(&schema_->schema, attrs.get(), nullptr, &error);
  if (error) return fail(take_message(error));
  return ok();
}

}  // namespace velorin::linux_desktop
