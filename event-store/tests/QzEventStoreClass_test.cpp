// The store's class resolves by name, as the programs' start checks look for it.
#include <gtest/gtest.h>

#include "event-store/QzEventStore.h"
#include "platform/foundation/ClassRegistry.h"

TEST(QzEventStoreClass, ResolvesByNameAndMakesNoSecondStore) {
    auto& registry = platform::ClassRegistry::shared();
    platform::ClassRef cls = registry.classNamed("QzEventStore");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->name, "QzEventStore");
    EXPECT_EQ(registry.classesNamed("QzEventStore").size(), 1u);
    // The one store of the process is sharedQzEventStore(): the class makes none.
    EXPECT_EQ(registry.make("QzEventStore"), nullptr);
}
