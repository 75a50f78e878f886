/*
 * Builds the info objects for WEP keys, a WPA pass phrase and a user name with password, and
 * stores or restores the last kind through the secret store. The factories answer null when a
 * required secret was not given, while an empty string or list counts as given. Stored entries are
 * filed under the URI of the service record.
 */
#include "core/services/ADMAuthenticationInfo.h"

#include <string.h>

#include "DMObjectDescription.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/security/SecretStore.h"

std::shared_ptr<ADMAuthenticationInfo> ADMAuthenticationInfo::authenticationInfoWithWEPKeys(
    std::optional<std::vector<std::string>> keys) {
    return ADMWEPAuthenticationInfo::create(std::move(keys));
}

std::shared_ptr<ADMAuthenticationInfo> ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase(
    std::optional<std::string_view> passPhrase) {
    return ADMWPAAuthenticationInfo::create(passPhrase);
}

std::shared_ptr<ADMAuthenticationInfo> ADMAuthenticationInfo::authenticationInfoWithUsername(
    std::optional<std::string_view> username, std::optional<std::string_view> password, std::int32_t persistence) {
    return ADMUsernameAndPasswordAuthenticationInfo::create(username, password, persistence);
}

// Default for kinds without a stored form: nothing is written.
bool ADMAuthenticationInfo::storeInKeychainForServiceInfo(const std::shared_ptr<ADMServiceInfo>&) const { return false; }

// Not chosen by dynamic type: a caller must name ADMUsernameAndPasswordAuthenticationInfo to reach
// the version that reads the store.
std::shared_ptr<ADMAuthenticationInfo> ADMAuthenticationInfo::createFromKeychainForServiceInfo(
    const std::shared_ptr<ADMServiceInfo>&) {
    return nullptr;
}

std::string ADMAuthenticationInfo::description() const {
    return DMBaseDescription(this, typeid(*this)) + "{type = " + std::to_string(authenticationType()) + "}";
}

ADMWEPAuthenticationInfo::ADMWEPAuthenticationInfo(std::vector<std::string> keys) : keys_(std::move(keys)) {}

ADMWEPAuthenticationInfo::~ADMWEPAuthenticationInfo() {
    // Wipes the whole capacity, not just the current length, because bytes past the end can still
    // hold earlier text. explicit_bzero is needed since the compiler may drop a plain memset on
    // memory about to be freed.
    for (auto& key : keys_)
        if (key.capacity() > 0) ::explicit_bzero(key.data(), key.capacity());
}

std::shared_ptr<ADMWEPAuthenticationInfo> ADMWEPAuthenticationInfo::create(std::optional<std::vector<std::string>> keys) {
    if (!keys) return nullptr;
    return std::make_shared<ADMWEPAuthenticationInfo>(std::move(*keys));
}

std::shared_ptr<ADMWPAAuthenticationInfo> ADMWPAAuthenticationInfo::create(std::optional<std::string_view> passPhrase) {
    if (!passPhrase) return nullptr;
    return std::make_shared<ADMWPAAuthenticationInfo>(*passPhrase);
}

std::shared_ptr<ADMUsernameAndPasswordAuthenticationInfo> ADMUsernameAndPasswordAuthenticationInfo::create(
    std::optional<std::string_view> username, std::optional<std::string_view> password, std::int32_t persistence) {
    if (!username || !password) return nullptr;
    return std::make_shared<ADMUsernameAndPasswordAuthenticationInfo>(*username, *password, persistence);
}

bool ADMUsernameAndPasswordAuthenticationInfo::storeInKeychainForServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& record) const {
    if (!record) return false;
    // createFromKeychainForServiceInfo searches by the record's URI as well, so a record whose URI
    // has changed since asks for a different entry.
    const auto uri = record->uri();
    if (!uri) return false;
    return platform::security::SecretStore::addInternetPassword(*uri, username_, password_);
}

std::shared_ptr<ADMUsernameAndPasswordAuthenticationInfo>
ADMUsernameAndPasswordAuthenticationInfo::createFromKeychainForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return nullptr;
    const auto uri = record->uri();
    if (!uri) return nullptr;
    auto item = platform::security::SecretStore::findInternetPassword(*uri);
    if (!item) return nullptr;
    // Persistence is not handed to the store, so a restored info gets 0 whatever value it was
    // stored with.
    return create(item->account, item->password.view(), 0);
}

// The text carries the user name but not the password.
std::string ADMUsernameAndPasswordAuthenticationInfo::description() const {
    return DMBaseDescription(this, typeid(*this)) + "{type = 3, username = " + username_ +
           ", persistence = " + std::to_string(persistence_) + "}";
}
