// labels: concurrency
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ModelSettingsSupport.h"
#include "monitoring-common/QzModelSettings.h"

// Threads that arrive together load the settings once and all see them.
TEST(ModelSettingsLoad, EightThreadsLoadOnce) {
    platform::Dictionary settings{{"QX90", platform::Dictionary{{"isTPSBasedProduct", true}}}};
    SettingsFolder folder(settings, {});
    setModelSettingsResourceFolder(folder.path);
    std::vector<const platform::Dictionary*> seen(8);
    std::vector<int> flags(8);  // not vector<bool>: its elements share words
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            seen[i] = &loadedModelSettings();
            flags[i] = modelIsTPSBased(std::string("QX90"));
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_TRUE(flags[i]);
    }
    // Loaded once: a new file changes nothing for this process.
    SettingsFolder::write(folder.path + "/ModelSettings.eplist", {});
    EXPECT_TRUE(modelIsTPSBased(std::string("QX90")));
}
