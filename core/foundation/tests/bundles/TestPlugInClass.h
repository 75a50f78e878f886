// A registered class of a test plug-in: an empty platform::Object conforming to interfaces.
#pragma once

#include <memory>

#include "platform/foundation/ClassRegistry.h"

#define CORE_TEST_PLUGIN_CLASS(Name, ...)      \
    namespace {                                \
    class Name : public platform::Object {};   \
    }                                          \
    PLATFORM_REGISTER_CLASS(Name, "", __VA_ARGS__)
