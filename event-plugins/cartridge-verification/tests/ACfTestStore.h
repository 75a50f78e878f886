// The process's event store for the plug-in's tests: a real store file in a temporary
// ORVANE_ROOT, no bus, made once per process and removed at exit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "QzACfEvent.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzStoreCoordinator.h"

namespace acftest {

inline QzEventStore& testStore() {
    static QzEventStore* store = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "acf store XXXXXX").string();
        EXPECT_TRUE(::mkdtemp(tmpl.data()));
        std::filesystem::create_directories(tmpl + "/Shared");
        static const struct Cleanup {
            std::string root;
            ~Cleanup() {
                std::error_code ec;
                std::filesystem::remove_all(root, ec);
            }
        } cleanup{tmpl};
        ::setenv("ORVANE_ROOT", tmpl.c_str(), 1);
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_RESOURCES;
        c.usersShared = tmpl + "/Shared";
        c.programIdentifier = "com.orvane.events.orvanealerts";
        QzDatabaseAccessor::setSharedConfiguration(c);
        QzEventStoreConfiguration sc;
        sc.coordinator = &QzStoreCoordinator::sharedInstance();
        sc.userName = "tester";
        sc.postNow = [](const platform::Dictionary&) {};
        auto* s = new QzEventStore(sc);
        MCACfSetEventStoreForTesting(s);
        return s;
    }();
    return *store;
}

}  // namespace acftest
