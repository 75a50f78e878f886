// The shared-object template, the owning pointer and the first-wins name registry.
#include <gtest/gtest.h>

#include <string>

#include "raster-filter/pipeline/ANameRegistry.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/ASharedObject.h"

namespace {

// Checks reference counts by watching when objects die: the destructor of Thing raises this
// counter, which can still be read once the object is gone. The lifetime tests share it, so each
// sets it to zero first. The registry test stands apart and uses two functions with different
// results to show which registration was kept.
int destroyed = 0;

class IThing {
public:
    virtual std::uint32_t retain() = 0;
    virtual std::uint32_t release() = 0;
    virtual int value() const = 0;
    virtual ~IThing() = default;
};

// Leaves retain and release undefined, so it is abstract by itself; the type built by
// ASharedObjectCreate supplies them.
class Thing : public IThing {
public:
    explicit Thing(int v) : v_(v) {}
    ~Thing() override { ++destroyed; }
    int value() const override { return v_; }

private:
    int v_;
};

TEST(ASharedObject, StartsAtOneAndDestroysItselfAtZero) {
    destroyed = 0;
    IThing* t = ASharedObjectCreate<Thing, IThing>(7);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value(), 7);
    EXPECT_EQ(t->retain(), 2u);
    EXPECT_EQ(t->release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(t->release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(AOwningPtr, AdoptsRetainsAndReleases) {
    destroyed = 0;
    {
        AOwningPtr<IThing> owner(ASharedObjectCreate<Thing, IThing>(1));
        IThing* second = ASharedObjectCreate<Thing, IThing>(2);
        owner.assign(second, true);  // retained: we still hold our own reference
        // Object 1 had owner as its only holder, so the assignment destroyed it.
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(second->release(), 1u);
        owner.assign(owner.get(), true);  // self-assignment keeps the object alive
        EXPECT_EQ(owner->value(), 2);
        AOwningPtr<IThing> copy = owner;
        // owner and copy hold one reference each, and this call adds a third, which the next line
        // gives back.
        EXPECT_EQ(copy->retain(), 3u);
        copy->release();
        AOwningPtr<IThing> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(destroyed, 1);
    }
    // owner and moved held the last two references to object 2 and dropped them at the end of the
    // block.
    EXPECT_EQ(destroyed, 2);
    AOwningPtr<IThing> owner(ASharedObjectCreate<Thing, IThing>(3));
    // detach passes the reference to raw without releasing it, so the release below is the one
    // that destroys the object.
    IThing* raw = owner.detach();
    EXPECT_FALSE(owner);
    raw->release();
    EXPECT_EQ(destroyed, 3);
}

int first() { return 1; }
int second() { return 2; }

TEST(ANameRegistry, FirstRegistrationWins) {
    ANameRegistry<int (*)()> registry;
    EXPECT_TRUE(registry.registerFactory("ATesselRenderer", first));
    EXPECT_FALSE(registry.registerFactory("ATesselRenderer", second));
    // A null factory is refused, so a null lookup result means that the name is not registered.
    EXPECT_FALSE(registry.registerFactory("Other", nullptr));
    EXPECT_EQ(registry.factoryForName("ATesselRenderer")(), 1);
    EXPECT_EQ(registry.factoryForName("Unknown"), nullptr);
    EXPECT_TRUE(registry.contains("ATesselRenderer"));
    // Neither refused call left an entry behind.
    EXPECT_EQ(registry.size(), 1u);
}

}  // namespace
