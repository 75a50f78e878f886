/*
 * Keeps one factory for the whole process in a function-local static, built on first use; setting
 * replaces it for later readers.
 */
#include "utility/app/WZTWindowControllerProtocol.h"

namespace {
WZTWindowControllerFactory& factoryInUse() {
    static WZTWindowControllerFactory factory;
    return factory;
}
}  // namespace

void WZTSetWindowControllerFactory(WZTWindowControllerFactory factory) { factoryInUse() = std::move(factory); }

const WZTWindowControllerFactory& WZTWindowControllerFactoryInUse() { return factoryInUse(); }
