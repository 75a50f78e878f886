// The secret store on libsecret: the network schema for internet passwords, our own for UUID items.
#include "platform/security/SecretStore.h"

#include <libsecret/secret.h>

#include <fstream>
#include <memory>

namespace platform::security {
namespace {

// Keeps passwords in the Secret Service through libsecret's blocking calls, with each item found
// by a table of string attributes. Internet passwords are keyed by server, plus the account where
// one exact item is meant; the other passwords are keyed by a UUID made when they are stored. Each
// public method builds its table, makes its call with a GError and lets failed() turn that into
// the caller's Error. Found secrets are copied into a SecretString before libsecret's copy is
// released.
constexpr long long kDuplicateItemError = 17;  // EEXIST, as the store answers a duplicate
constexpr long long kStoreError = 5;

const SecretSchema* passwordSchema() {
    // Built once, on first use, even when several threads arrive together. The zeroed struct
    // leaves the names after "uuid" null, which is how libsecret finds the end of the attribute
    // list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.orvane.Password";
        // With no flags the schema name takes part in matching, so an item of another schema that
        // also has a "uuid" attribute is not found.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"uuid", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct TableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, TableDeleter>;

// The two g_free arguments make the table own its keys and values, which is why put() inserts heap
// copies, even of literals.
Attributes attributes() { return Attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)); }
void put(const Attributes& a, const char* key, std::string_view value) {
    // g_strndup takes the length and adds the terminator, so the view need not end in a null byte.
    g_hash_table_insert(a.get(), g_strdup(key), g_strndup(value.data(), value.size()));
}

// No "user" is set here: a search with this table alone matches any account of the server, and
// callers add the account to narrow it.
Attributes networkAttributes(std::string_view server) {
    auto a = attributes();
    put(a, "server", server);
    put(a, "protocol", "http");
    put(a, "authtype", "basic");
    put(a, "port", "0");
    return a;
}

// Takes over e and frees it, so after true the caller must not touch it again. After false e is
// still null, as GLib requires before the same variable goes into another call.
bool failed(GError* e, Error* error, const std::string& context) {
    if (!e) return false;
    setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kStoreError,
                                           context + ": " + (e->message ? e->message : "secret service error")));
    g_error_free(e);
    return true;
}

// With an explicit length GLib also rejects a null byte inside the text, which would otherwise cut
// a password short when it is passed as c_str().
bool utf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// Returns false so that a bool method can return the call itself; methods returning an optional
// use the comma operator to follow it with nullopt.
bool badText(Error* error) {
    setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 22, "secret store texts must be UTF-8"));
    return false;
}

// A new random UUID from the kernel.
std::string newUuid() {
    std::ifstream in("/proc/sys/kernel/random/uuid");
    std::string uuid;
    std::getline(in, uuid);
    return uuid;
}

}  // namespace

bool SecretStore::addInternetPassword(std::string_view server, std::string_view account, const SecretString& password,
                                      Error* error) {
    if (!utf8(server) || !utf8(account) || !utf8(password.view())) return badText(error);
    auto a = networkAttributes(server);
    put(a, "user", account);
    // The store would replace an existing item; a duplicate is refused instead.
    GError* e = nullptr;
    // Only the existence of a match matters, so the search asks neither to unlock the item nor to
    // load its secret.
    GList* found = secret_password_searchv_sync(SECRET_SCHEMA_COMPAT_NETWORK, a.get(), SECRET_SEARCH_NONE, nullptr, &e);
    if (failed(e, error, "cannot search the secret store")) return false;
    if (found) {
        g_list_free_full(found, g_object_unref);
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kDuplicateItemError,
                                               "an internet password for this server and account exists already"));
        return false;
    }
    const std::string label = std::string(account) + "@" + std::string(server);
    secret_password_storev_sync(SECRET_SCHEMA_COMPAT_NETWORK, a.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                password.c_str(), nullptr, &e);
    return !failed(e, error, "cannot store the password");
}

std::optional<SecretStore::InternetPassword> SecretStore::findInternetPassword(std::string_view server, Error* error) {
    if (!utf8(server)) return badText(error), std::nullopt;
    auto a = networkAttributes(server);
    GError* e = nullptr;
    // Without SECRET_SEARCH_ALL at most one item comes back. Unlocking is asked for because the
    // secret is read next, and the user may be prompted for it.
    GList* found = secret_password_searchv_sync(SECRET_SCHEMA_COMPAT_NETWORK, a.get(),
                                                static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK), nullptr, &e);
    if (failed(e, error, "cannot search the secret store")) return std::nullopt;
    if (!found) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 2, "no password for this server"));
        return std::nullopt;
    }
    auto* item = SECRET_RETRIEVABLE(found->data);
    InternetPassword result;
    GHashTable* attrs = secret_retrievable_get_attributes(item);
    // An item without a "user" attribute still counts as found, with an empty account.
    if (const char* user = static_cast<const char*>(g_hash_table_lookup(attrs, "user"))) result.account = user;
    g_hash_table_unref(attrs);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &e);
    // The list holds the reference that keeps item alive, so it is freed after the last use of
    // item, yet before the checks, so that no return leaks it.
    g_list_free_full(found, g_object_unref);
    if (failed(e, error, "cannot read the password")) return std::nullopt;
    if (!value) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kStoreError, "the item has no secret"));
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value, so they are copied before the unref below.
    result.password = SecretString(std::string_view(bytes, length));
    secret_value_unref(value);  // libsecret wipes its copy
    return result;
}

bool SecretStore::removeInternetPassword(std::string_view server, std::string_view account, Error* error) {
    auto a = networkAttributes(server);
    put(a, "user", account);
    GError* e = nullptr;
    const bool removed = secret_password_clearv_sync(SECRET_SCHEMA_COMPAT_NETWORK, a.get(), nullptr, &e);
    if (failed(e, error, "cannot remove the password")) return false;
    // False with error left untouched means that nothing matched, as opposed to a failed call.
    return removed;
}

std::optional<std::string> SecretStore::addPassword(std::string_view label, const SecretString& password,
                                                    Error* error) {
    if (!utf8(label) || !utf8(password.view())) return badText(error), std::nullopt;
    const std::string uuid = newUuid();
    // 32 hex digits and 4 hyphens make 36. An unreadable kernel file gives an empty string, which
    // stops here before anything is stored.
    if (uuid.size() != 36) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kStoreError, "cannot make a UUID"));
        return std::nullopt;
    }
    auto a = attributes();
    put(a, "uuid", uuid);
    GError* e = nullptr;
    // libsecret wants a terminated string, which a view does not promise.
    const std::string text(label);
    secret_password_storev_sync(passwordSchema(), a.get(), SECRET_COLLECTION_DEFAULT, text.c_str(), password.c_str(),
                                nullptr, &e);
    if (failed(e, error, "cannot store the password")) return std::nullopt;
    return uuid;
}

std::optional<SecretString> SecretStore::findPassword(std::string_view uuid, Error* error) {
    auto a = attributes();
    put(a, "uuid", uuid);
    GError* e = nullptr;
    gchar* p = secret_password_lookupv_sync(passwordSchema(), a.get(), nullptr, &e);
    // A null result can mean a failure or no match; only e tells them apart, so it is checked
    // first.
    if (failed(e, error, "cannot read the password")) return std::nullopt;
    if (!p) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 2, "no password with this UUID"));
        return std::nullopt;
    }
    SecretString s(p);
    secret_password_free(p);  // wipes before freeing
    return s;
}

bool SecretStore::removePassword(std::string_view uuid, Error* error) {
    auto a = attributes();
    put(a, "uuid", uuid);
    GError* e = nullptr;
    const bool removed = secret_password_clearv_sync(passwordSchema(), a.get(), nullptr, &e);
    if (failed(e, error, "cannot remove the password")) return false;
    return removed;
}

}  // namespace platform::security
