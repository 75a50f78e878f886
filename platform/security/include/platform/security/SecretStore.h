// platform::security::SecretStore: passwords in the user's Secret Service keyring (libsecret).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/security/SecretString.h"

namespace platform::security {

// The schema of the suite's own password items, named by a UUID.
inline constexpr std::string_view kPasswordSchemaName = "com.orvane.Password";

// Contract:
// - Secrets live only in the Secret Service (gnome-keyring or another on the session
//   bus). Without one every call fails with an error: there is no plaintext fallback,
//   and nothing is written anywhere else.
// - Internet passwords use the network schema other programs read
//   ("org.gnome.keyring.NetworkPassword"): server (the service URI), user, protocol "http",
//   authtype "basic", port 0, in the default collection.
// - Calls block until the service answers; any thread. Passwords are never logged.
class SecretStore {
public:
    struct InternetPassword {
        std::string account;
        SecretString password;
    };

    SecretStore() = delete;

    // Adds an internet password. False when one for the same server and account exists
    // already (it is left as it is) or the store is unavailable.
    static bool addInternetPassword(std::string_view server, std::string_view account, const SecretString& password,
                                    Error* error = nullptr);
    // The first internet password stored for server, whatever its account.
    [[nodiscard]] static std::optional<InternetPassword> findInternetPassword(std::string_view server,
                                                                              Error* error = nullptr);
    static bool removeInternetPassword(std::string_view server, std::string_view account, Error* error = nullptr);

    // Stores a password as an item of its own under a new UUID, which it returns.
    [[nodiscard]] static std::optional<std::string> addPassword(std::string_view label, const SecretString& password,
                                                                Error* error = nullptr);
    [[nodiscard]] static std::optional<SecretString> findPassword(std::string_view uuid, Error* error = nullptr);
    static bool removePassword(std::string_view uuid, Error* error = nullptr);
};

}  // namespace platform::security
