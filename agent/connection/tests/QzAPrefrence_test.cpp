/*
 * Checks that snoozed events written under a serial number in the alerts domain are read back
 * unchanged, and that an unknown or empty serial number yields nothing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "agent/connection/QzAgentSupport.h"
#include "platform/foundation/UserDefaults.h"

// Snoozed events come from the alerts program's own domain, under the serial number.
TEST(QzAPrefrence, SnoozedEventsOfASource) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "snoozed XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer, so it needs a writable string.
    const std::string dir = ::mkdtemp(tmpl.data());
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    {
        // The inner block destroys this writer before the events are read through the class under
        // test.
        platform::UserDefaults alerts{std::string(kQzAlertsPreferenceDomain)};
        ASSERT_TRUE(alerts.setObject("S1", platform::Array{platform::Dictionary{{"Event Class ID", "E"}}}));
    }
    EXPECT_EQ(QzAPrefrence::snoozedEventsForSource("S1"),
              platform::Value(platform::Array{platform::Dictionary{{"Event Class ID", "E"}}}));
    EXPECT_FALSE(QzAPrefrence::snoozedEventsForSource("S2"));
    EXPECT_FALSE(QzAPrefrence::snoozedEventsForSource(""));
    std::filesystem::remove_all(dir);
}
