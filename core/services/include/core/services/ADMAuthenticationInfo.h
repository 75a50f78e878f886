// Authentication records (WEP keys, a WPA pass phrase, a user name and password) and
// protection spaces. A user-name-and-password record can be kept in the user's secret store
// as an internet password whose server is the service's URI.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/security/SecretString.h"

class ADMServiceInfo;

enum : std::int32_t {
    kDMAuthenticationTypeWEP = 1,
    kDMAuthenticationTypeWPA = 2,
    kDMAuthenticationTypeUsernameAndPassword = 3,
};

// Names a protection space in the umbrella's dictionaries.
inline constexpr std::string_view kDMProtectionSpaceKey = "DMProtectionSpaceKey";

class IDMProtectionSpace {
public:
    virtual ~IDMProtectionSpace() = default;
    virtual std::int32_t authenticationType() const = 0;
    virtual std::optional<std::string> realm() const = 0;
};

class IDMUsernameAndPasswordAuthenticationInfo {
public:
    virtual ~IDMUsernameAndPasswordAuthenticationInfo() = default;
    virtual const std::string& username() const = 0;
    virtual std::string_view password() const = 0;
};

class IDMWEPAuthenticationInfo {
public:
    virtual ~IDMWEPAuthenticationInfo() = default;
    virtual const std::vector<std::string>& WEPKeys() const = 0;
};

class IDMWPAAuthenticationInfo {
public:
    virtual ~IDMWPAAuthenticationInfo() = default;
    virtual std::string_view passPhrase() const = 0;
};

// Records are immutable after creation and carry no lock. Secrets never appear in a
// description.
class ADMAuthenticationInfo : public platform::Object, public std::enable_shared_from_this<ADMAuthenticationInfo> {
public:
    ADMAuthenticationInfo() = default;
    ~ADMAuthenticationInfo() override = default;

    // A record of the matching class, or empty when a required value is missing.
    static std::shared_ptr<ADMAuthenticationInfo> authenticationInfoWithWEPKeys(
        std::optional<std::vector<std::string>> keys);
    static std::shared_ptr<ADMAuthenticationInfo> authenticationInfoWithWPAPassPhrase(
        std::optional<std::string_view> passPhrase);
    static std::shared_ptr<ADMAuthenticationInfo> authenticationInfoWithUsername(std::optional<std::string_view> username,
                                                                                 std::optional<std::string_view> password,
                                                                                 std::int32_t persistence);

    virtual std::int32_t authenticationType() const { return kDMAuthenticationTypeWEP; }
    virtual std::int32_t persistence() const { return 0; }

    // ADMStorableAuthenticationInfo: only user-name-and-password records are stored.
    virtual bool storeInKeychainForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) const;
    // initFromKeychainForServiceInfo: of this class - always none.
    static std::shared_ptr<ADMAuthenticationInfo> createFromKeychainForServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& record);

    virtual std::string description() const;
};

class ADMWEPAuthenticationInfo final : public ADMAuthenticationInfo, public IDMWEPAuthenticationInfo {
public:
    explicit ADMWEPAuthenticationInfo(std::vector<std::string> keys);
    // initWithWEPKeys: - empty without keys.
    static std::shared_ptr<ADMWEPAuthenticationInfo> create(std::optional<std::vector<std::string>> keys);

    std::int32_t authenticationType() const override { return kDMAuthenticationTypeWEP; }
    const std::vector<std::string>& WEPKeys() const override { return keys_; }
    ~ADMWEPAuthenticationInfo() override;

private:
    std::vector<std::string> keys_;
};

class ADMWPAAuthenticationInfo final : public ADMAuthenticationInfo, public IDMWPAAuthenticationInfo {
public:
    explicit ADMWPAAuthenticationInfo(std::string_view passPhrase) : passPhrase_(passPhrase) {}
    // initWithPassPhrase: - empty without a pass phrase.
    static std::shared_ptr<ADMWPAAuthenticationInfo> create(std::optional<std::string_view> passPhrase);

    std::int32_t authenticationType() const override { return kDMAuthenticationTypeWPA; }
    std::string_view passPhrase() const override { return passPhrase_.view(); }

private:
    platform::security::SecretString passPhrase_;
};

class ADMUsernameAndPasswordAuthenticationInfo final : public ADMAuthenticationInfo,
                                                       public IDMUsernameAndPasswordAuthenticationInfo {
public:
    ADMUsernameAndPasswordAuthenticationInfo(std::string_view username, std::string_view password,
                                             std::int32_t persistence)
        : username_(username), password_(password), persistence_(persistence) {}
    // initWithUsername:password:persistence: - empty when either string is missing.
    static std::shared_ptr<ADMUsernameAndPasswordAuthenticationInfo> create(std::optional<std::string_view> username,
                                                                            std::optional<std::string_view> password,
                                                                            std::int32_t persistence);

    std::int32_t authenticationType() const override { return kDMAuthenticationTypeUsernameAndPassword; }
    std::int32_t persistence() const override { return persistence_; }
    const std::string& username() const override { return username_; }
    std::string_view password() const override { return password_.view(); }

    // Adds the internet password (server: the record's URI; account: the user name) to the
    // user's default collection. False without a URI, without a secret store, or when an
    // item for that server and account exists already.
    bool storeInKeychainForServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) const override;
    // The first internet password stored for the record's URI, whatever its account, with
    // persistence 0; none on any failure.
    static std::shared_ptr<ADMUsernameAndPasswordAuthenticationInfo> createFromKeychainForServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& record);

    std::string description() const override;

private:
    std::string username_;
    platform::security::SecretString password_;
    std::int32_t persistence_;
};

// Protection spaces have no lock: one thread at a time.
class ADMProtectionSpaceImp final : public platform::Object, public IDMProtectionSpace {
public:
    // initWithAuthenticationType:
    explicit ADMProtectionSpaceImp(std::int32_t type) : type_(type) {}

    std::int32_t authenticationType() const override { return type_; }
    std::optional<std::string> realm() const override { return realm_; }
    void setRealm(std::optional<std::string> realm) { realm_ = std::move(realm); }

private:
    std::int32_t type_;
    std::optional<std::string> realm_;
};

DM_EXPORT_END
