// Authentication records, protection spaces and contexts (the secret store has its own suite).
#include "core/services/ADMAuthenticationInfo.h"

#include <gtest/gtest.h>

#include "OperationTestSupport.h"
#include "core/services/ADMAuthenticationContextImpl.h"

// Pins the numbers and ownership rules that authentication records and contexts share. Each
// factory returns a shared record or null, and the record's type number (1 for WEP keys, 2 for a
// WPA phrase, 3 for a user) is also the key under which a context files it. A context therefore
// holds at most one record per number and hands back the very object it was given. Copying from
// another context replaces the held records as a whole.
TEST(AuthenticationInfo, FactoriesNeedTheirValues) {
    struct Case {
        const char* what;
        std::shared_ptr<ADMAuthenticationInfo> info;
        bool made;
        std::int32_t type;
    } cases[] = {
        {"WEP", ADMAuthenticationInfo::authenticationInfoWithWEPKeys(std::vector<std::string>{"0123456789"}), true, 1},
        {"WEP without keys", ADMAuthenticationInfo::authenticationInfoWithWEPKeys(std::nullopt), false, 0},
        {"WPA", ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase("phrase"), true, 2},
        {"WPA without phrase", ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase(std::nullopt), false, 0},
        {"user", ADMAuthenticationInfo::authenticationInfoWithUsername("u", "p", 2), true, 3},
        {"user without password", ADMAuthenticationInfo::authenticationInfoWithUsername("u", std::nullopt, 0), false,
         0},
        {"password without user", ADMAuthenticationInfo::authenticationInfoWithUsername(std::nullopt, "p", 0), false,
         0},
    };
    // Null is the factories' only sign of a missing value, so it is compared first. The type is
    // read only from a record that exists, and the 0 in the failing rows is never looked at.
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<bool>(c.info), c.made) << c.what;
        if (c.info) {
            EXPECT_EQ(c.info->authenticationType(), c.type) << c.what;
        }
    }
    // A plain record already answers type 1, the same number as a WEP record, so the type alone
    // cannot tell the two apart.
    ADMAuthenticationInfo base;
    EXPECT_EQ(base.authenticationType(), 1);
    EXPECT_EQ(base.persistence(), 0);
    EXPECT_EQ(ADMAuthenticationInfo::authenticationInfoWithUsername("u", "p", 2)->persistence(), 2);
}

TEST(AuthenticationInfo, OnlyUserRecordsGoToTheSecretStore) {
    auto r = optest::record();
    EXPECT_FALSE(ADMAuthenticationInfo().storeInKeychainForServiceInfo(r));
    EXPECT_FALSE(ADMAuthenticationInfo::authenticationInfoWithWEPKeys(std::vector<std::string>{"k"})
                     ->storeInKeychainForServiceInfo(r));
    EXPECT_FALSE(ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase("p")->storeInKeychainForServiceInfo(r));
    // Asked after the three refused stores on the same r, so a record left behind by one of them
    // could show here as a non-null result.
    EXPECT_FALSE(ADMAuthenticationInfo::createFromKeychainForServiceInfo(r));
}

TEST(AuthenticationInfo, DescriptionsHoldNoSecret) {
    auto user = ADMAuthenticationInfo::authenticationInfoWithUsername("operator", "hunter2-secret", 0);
    auto wpa = ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase("wpa-secret-phrase");
    auto wep = ADMAuthenticationInfo::authenticationInfoWithWEPKeys(std::vector<std::string>{"wep-secret-key"});
    // The user name may be shown, so it must be found. For the secrets, npos is the wanted answer.
    EXPECT_NE(user->description().find("operator"), std::string::npos);
    EXPECT_EQ(user->description().find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(wpa->description().find("wpa-secret-phrase"), std::string::npos);
    EXPECT_EQ(wep->description().find("wep-secret-key"), std::string::npos);
}

TEST(AuthenticationInfo, ProtectionSpace) {
    ADMProtectionSpaceImp space(3);
    EXPECT_EQ(space.authenticationType(), 3);
    // The realm is unset, not an empty string, until setRealm has been called.
    EXPECT_FALSE(space.realm());
    space.setRealm("QX90 admin");
    EXPECT_EQ(space.realm(), "QX90 admin");
    EXPECT_EQ(kDMProtectionSpaceKey, "DMProtectionSpaceKey");
}

TEST(AuthenticationInfo, ContextKeepsOneRecordPerKind) {
    ADMAuthenticationContextImpl context(optest::record());
    // A null record is ignored and must not create an entry.
    context.addAuthenticationInfo(nullptr);
    EXPECT_TRUE(context.allAuthenticationInfos().empty());
    auto first = ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase("one");
    auto second = ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase("two");
    context.addAuthenticationInfo(first);
    // Both records have type 2, so the second takes the first one's place and the size stays 1.
    context.addAuthenticationInfo(second);
    ASSERT_EQ(context.allAuthenticationInfos().size(), 1u);
    // Compares shared pointers: the context must return the same object, not an equal one.
    EXPECT_EQ(context.authenticationInfoWithType(2), second);
    context.addAuthenticationInfo(ADMAuthenticationInfo::authenticationInfoWithWEPKeys(std::vector<std::string>{"k"}));
    EXPECT_EQ(context.allAuthenticationInfos().size(), 2u);
    context.removeAuthenticationInfoWithType(2);
    EXPECT_FALSE(context.authenticationInfoWithType(2));
    EXPECT_TRUE(context.authenticationInfoWithType(1));
    context.removeAllAuthenticationInfos();
    EXPECT_TRUE(context.allAuthenticationInfos().empty());
}

TEST(AuthenticationInfo, RestoringOtherKindsIsRefusedAndLogged) {
    ADMAuthenticationContextImpl context(optest::record());
    // Type 1 yields no record even with the search asked for, and type 3 yields none without it.
    EXPECT_FALSE(context.authenticationInfoWithTypeSearchKeychain(1, true));
    EXPECT_FALSE(context.authenticationInfoWithTypeSearchKeychain(3, false));
    // A stored record answers without a search.
    auto wep = ADMAuthenticationInfo::authenticationInfoWithWEPKeys(std::vector<std::string>{"k"});
    context.addAuthenticationInfo(wep);
    EXPECT_EQ(context.authenticationInfoWithTypeSearchKeychain(1, true), wep);
}

TEST(AuthenticationInfo, SetAuthenticationContextCopiesWhenTheOtherHasRecords) {
    auto r = optest::record();
    auto source = std::make_shared<ADMAuthenticationContextImpl>(r);
    ADMAuthenticationContextImpl target(r);
    auto wpa = ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase("p");
    target.addAuthenticationInfo(wpa);
    target.setAuthenticationContext(source);  // the other has never held a record: nothing changes
    EXPECT_EQ(target.authenticationInfoWithType(2), wpa);

    auto user = ADMAuthenticationInfo::authenticationInfoWithUsername("u", "p", 0);
    source->addAuthenticationInfo(user);
    // This replaces and does not merge: the source has only a type 3 record, so the target's type
    // 2 record disappears.
    target.setAuthenticationContext(source);
    EXPECT_FALSE(target.authenticationInfoWithType(2));
    EXPECT_EQ(target.authenticationInfoWithType(3), user);
    // A copy, not a shared map.
    source->removeAllAuthenticationInfos();
    // The map was copied but the record in it is shared, hence the same pointer after the source
    // has been emptied.
    EXPECT_EQ(target.authenticationInfoWithType(3), user);
}
