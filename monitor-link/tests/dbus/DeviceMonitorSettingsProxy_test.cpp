// labels: dbus
// The settings proxy: pending layers, commits that fail and succeed, typed getters and the
// constants, against the settings test host or an agent that cannot start.
#include <gtest/gtest.h>

#include "MonitorLinkFixture.h"
#include "monitor-link/DMMConstants.h"

using platform::Array;
using platform::Dictionary;
using platform::Error;
using platform::Value;

using SettingsProxy = MonitorLinkTest;

// Uses plain TEST under its own suite name: no directory or host is needed, and GoogleTest does
// not let one suite mix TEST with TEST_F.
TEST(SettingsProxyConstants, TextsAreTheAgentsOwn) {
    struct Case {
        std::string_view constant, text;
    };
    const Case cases[] = {
        {kDMMAllAlertsCategory, "all"},
        {kDMMInformationalAlertsCategory, "information"},
        {kDMMNonInformationalAlertsCategory, "non-information"},
        {kDMMErrorAlertsCategory, "error"},
        {kDMMNonErrorAlertsCategory, "non-error"},
        {kDMMErrorDomain, "com.orvane.devicemonitoring"},
        {kDMMDeviceAlertStatusIDKey, "ID"},
        {kDMMDeviceAlertLocalizationIDKey, "localizationID"},
        {kDMMDeviceAlertSeverityKey, "severity"},
        {kDMMDeviceAlertSequenceNumberKey, "sequenceNumber"},
        {kDMMDeviceAlertSupplyColorKey, "supplyColor"},
        {kDMMDeviceAlertSupplyTypeKey, "supplyType "},
        {kDMMDeviceAlertUserActionsKey, "userActions"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.constant, c.text);
    // "supplyType" has 10 characters and the trailing blank makes 11. The size check still fails
    // if someone trims the blank from both the constant and the table.
    EXPECT_EQ(kDMMDeviceAlertSupplyTypeKey.size(), 11u);
}

// The two directions are checked apart, as they fail differently: adding escapes leaves text that
// is no URL usable, while removing them can give no result.
TEST(SettingsProxyURLs, EscapesAreAddedForReadsAndRemovedForStorage) {
    struct Case {
        const char* stored;
        const char* escaped;
        bool url;
    };
    // A blank becomes %20 and ä becomes its two UTF-8 bytes, %C3%A4. An existing %20 stays as it
    // is, not %2520, so escaping twice does no harm. The last three rows are not URLs: one has no
    // colon, one an empty scheme, and one a scheme that starts with a digit.
    const Case cases[] = {
        {"smb://nas/Faxes In", "smb://nas/Faxes%20In", true},
        {"file://localhost/home/a/Fäx", "file://localhost/home/a/F%C3%A4x", true},
        {"smb://nas/already%20escaped", "smb://nas/already%20escaped", true},
        {"no scheme here", "no%20scheme%20here", false},
        {":nothing", ":nothing", false},
        {"1ab://x", "1ab://x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DMMAddPercentEscapes(c.stored), c.escaped) << c.stored;
        EXPECT_EQ(DMMIsURL(c.stored), c.url) << c.stored;
    }
    EXPECT_EQ(DMMRemovePercentEscapes("smb://nas/F%C3%A4x%20In"), "smb://nas/Fäx In");
    // Input that cannot be decoded gives nullopt, not partly decoded text; the archive URL setter
    // turns that into a removal.
    EXPECT_EQ(DMMRemovePercentEscapes("smb://nas/%FF"), std::nullopt);  // not UTF-8
    EXPECT_EQ(DMMRemovePercentEscapes("smb://nas/%2"), std::nullopt);   // cut escape
}

// In "fail" mode the fake start exits with 1, so no commit here can reach an agent and what the
// getters return comes from pending changes or defaults.
TEST_F(SettingsProxy, AFailedCommitMergesItsLayerBackUnderNewerChanges) {
    setMode("fail");
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN1");
    proxy->setDisplaysAlerts(true);
    proxy->setAlertCategoryToDisplay("error");
    // Without an error out-parameter too: the values stay pending, in one layer.
    for (bool withError : {false, true}) {
        Error error;
        EXPECT_FALSE(proxy->commitAlertSettingsChangesWithError(withError ? &error : nullptr));
        auto layers = proxy->modifiedSettings();
        ASSERT_TRUE(layers);
        // The second pass commits what the first one put back. A size of 1 shows that repeated
        // failures do not pile up layers; the assertion also guards the index below.
        ASSERT_EQ((*layers)["alertSettings"].size(), 1u) << withError;
        EXPECT_EQ((*layers)["alertSettings"][0],
                  (Dictionary{{"displaysAlerts", true}, {"alertCategoryToDisplay", "error"}}));
        EXPECT_TRUE(proxy->displaysAlerts());
        EXPECT_EQ(proxy->alertCategoryToDisplay(), "error");
    }
    // A change made after the failure wins over the merged-back value.
    proxy->setAlertCategoryToDisplay("all");
    // "all" now hides the "error" that the failed commits put back.
    EXPECT_EQ(proxy->alertCategoryToDisplay(), "all");
    // Discarding drops the merged-back values as well as the newer one, so displaysAlerts falls
    // from true to its default, false.
    proxy->discardAlertSettingsChanges();
    EXPECT_FALSE(proxy->displaysAlerts());  // a default without the agent
    // Nothing pending: YES without a message.
    EXPECT_TRUE(proxy->commitAlertSettingsChangesWithError());
    EXPECT_TRUE(proxy->commitEmailAlertSettingsChangesWithError());
    // Failed starts and empty commits alike leave the message count at 0.
    EXPECT_EQ(manager->messagesSent(), 0u);
}

// No commit is made: the getters answer from the pending changes, which shows the stored form
// without an agent.
TEST_F(SettingsProxy, SettersStoreWhatTheAgentAccepts) {
    setMode("fail");
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN1");
    proxy->setFaxArchiveDestinationURL("smb://nas/F%C3%A4x%20In");
    // The raw setting holds the decoded text, while the typed getter below escapes it again, so
    // %C3%A4 is stored as ä and read back as %C3%A4.
    EXPECT_EQ(proxy->settingForKey("faxArchiveDestinationURL", "digitalFaxArchiveSettings", Value()),
              Value("smb://nas/Fäx In"));
    EXPECT_EQ(proxy->faxArchiveDestinationURL(), "smb://nas/F%C3%A4x%20In");
    proxy->setFaxArchiveDestinationURL("smb://nas/%FF");  // cannot be decoded: removal
    // The default "x" is not returned: a pending removal answers nothing, which differs from a key
    // that was never set.
    EXPECT_EQ(proxy->settingForKey("faxArchiveDestinationURL", "digitalFaxArchiveSettings", Value("x")), std::nullopt);
    EXPECT_EQ(proxy->faxArchiveDestinationURL(), std::nullopt);

    Array recipients{Value(Dictionary{{"Name", "A"}, {"EmailID", "a@example.org"}})};
    proxy->setEmailAlertRecipients(recipients);
    // Clearing the caller's array must not change the pending value, so the proxy has to hold its
    // own copy.
    recipients.clear();
    ASSERT_TRUE(proxy->emailAlertRecipients());
    EXPECT_EQ(proxy->emailAlertRecipients()->size(), 1u);
    proxy->setEmailAlertRecipients(std::nullopt);
    EXPECT_EQ(proxy->emailAlertRecipients(), std::nullopt);
    auto layers = proxy->modifiedSettings();
    ASSERT_TRUE(layers);
    // The null has to stay in the layer, because a missing key would leave the agent's recipients
    // as they are.
    EXPECT_TRUE((*layers)["emailAlertSettings"][0]["emailAlertRecipients"].isNull());  // removal at the agent

    proxy->setSetting(Value(3), "k", "f");
    // Unlike the recipients setter above, setSetting with nullopt leaves no null behind: the key
    // goes from the layer and nothing would be sent for it.
    proxy->setSetting(std::nullopt, "k", "f");  // drops the pending change
    EXPECT_FALSE((*proxy->modifiedSettings())["f"][0].contains("k"));
}

// The manager reuses a released proxy object, so state left from its earlier user would leak into
// the next device's settings.
TEST_F(SettingsProxy, AReleasedProxyIsHandedOutAgainWithoutItsChanges) {
    setMode("fail");
    auto manager = makeManager();
    // A raw pointer, kept only to compare addresses; a shared_ptr would keep the proxy alive and
    // prevent its reuse.
    DMMDeviceMonitorSettingsProxy* first = nullptr;
    {
        auto proxy = manager->settingsProxyForDevice("SN1");
        first = proxy.get();
        proxy->setDisplaysAlerts(true);
    }
    auto again = manager->settingsProxyForDevice("SN2");
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->serialNumber(), "SN2");
    EXPECT_FALSE(again->modifiedSettings());
    EXPECT_EQ(again->manager(), manager);
    // The slot holds one: a second proxy alive at once is a new one.
    auto other = manager->settingsProxyForDevice("SN3");
    // The first object is still held by "again", so it cannot be handed out a second time.
    EXPECT_NE(other.get(), first);
}

// The mode stays "launch", so a real host answers and values make the full trip through commit,
// agent and read.
TEST_F(SettingsProxy, AgainstTheAgent) {
    auto manager = makeManager();
    auto proxy = manager->settingsProxyForDevice("SN8");
    auto other = manager->settingsProxyForDevice("SN8");

    // Uncommitted: seen by this proxy only.
    proxy->setAutodismissalTimeInterval(9);
    EXPECT_EQ(proxy->autodismissalTimeInterval(), 9.0);
    // 5.0 is the agent's default for a new device, so the 9 has not left the first proxy.
    EXPECT_EQ(other->autodismissalTimeInterval(), 5.0);

    proxy->setDisplaysVirtualAlerts(true);
    proxy->setEmailAlertRecipients(Array{Value(Dictionary{{"Name", "B"}, {"EmailID", "b@example.org"}})});
    ASSERT_TRUE(proxy->commitAlertSettingsChangesWithError());
    ASSERT_TRUE(proxy->commitEmailAlertSettingsChangesWithError());
    // Without this, a read soon after the commit could be answered from settings cached before it.
    manager->invalidateCaches();
    EXPECT_TRUE(other->hasVirtualAlertsSettings());
    // Reads false although true was committed, while the line above reports that the setting
    // exists: the two getters answer different questions.
    EXPECT_FALSE(other->displaysVirtualAlerts());
    EXPECT_EQ(other->autodismissalTimeInterval(), 9.0);
    ASSERT_TRUE(other->emailAlertRecipients());

    // Removing the recipients at the agent.
    other->setEmailAlertRecipients(std::nullopt);
    ASSERT_TRUE(other->commitEmailAlertSettingsChangesWithError());
    manager->invalidateCaches();
    // A new proxy has no layers of its own, so the missing recipients must come from the agent and
    // not from the removal made through "other".
    auto fresh = manager->settingsProxyForDevice("SN8");
    EXPECT_EQ(fresh->emailAlertRecipients(), std::nullopt);
    // Removing the recipients leaves the alert settings family untouched.
    EXPECT_EQ(fresh->autodismissalTimeInterval(), 9.0);

    // Every feature's pair, with the control key the agent watches.
    fresh->setScansToComputer(true);
    fresh->setConfiguredForNetworkConnections(true);
    fresh->setArchivesFaxes(true);
    // The agent's default is true, so only false can show that the write arrived; likewise the 300
    // below differs from the default of 120.
    fresh->setNotifiesOfArchivedFaxes(false);
    fresh->setAddsMetadataToArchivedFaxes(true);
    fresh->setFaxArchiveDestinationRetryTimeInterval(300);
    fresh->setFaxArchiveDestinationPasswordUUID(std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    fresh->setNotifiesForRapidSnapshots(true);
    // One commit per family: each sends only its own pending changes, so a setter whose family is
    // left out would fail the checks below.
    EXPECT_TRUE(fresh->commitScanToComputerSettingsChangesWithError());
    EXPECT_TRUE(fresh->commitDigitalFaxArchiveSettingsChangesWithError());
    EXPECT_TRUE(fresh->commitProductResearchSettingsChangesWithError());
    manager->invalidateCaches();
    auto check = manager->settingsProxyForDevice("SN8");
    EXPECT_TRUE(check->scansToComputer());
    EXPECT_TRUE(check->configuredForNetworkConnections());
    EXPECT_TRUE(check->archivesFaxes());
    EXPECT_FALSE(check->notifiesOfArchivedFaxes());
    EXPECT_TRUE(check->addsMetadataToArchivedFaxes());
    EXPECT_EQ(check->faxArchiveDestinationRetryTimeInterval(), 300.0);
    EXPECT_EQ(check->faxArchiveDestinationPasswordUUID(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_TRUE(check->notifiesForRapidSnapshots());
    // Every proxy here shares the manager's one connection, so the agent was started once for the
    // whole test.
    EXPECT_EQ(starts(), 1);
}
