// startBundleSession: for the device plug-ins' bundle tests, a discovery session made by the
// plug-in manager from the loaded bundle that serves a connection type, started.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/discovery/DMDiscoveryConstants.h"
#include "core/discovery/IDMServiceDiscovery.h"
#include "core/foundation/ADMPlugInManager.h"

// session: made for serviceName with params, reporting to delegate. Use under
// ASSERT_NO_FATAL_FAILURE.
inline void startBundleSession(const std::string& connectionType, const std::string& serviceName,
                               const platform::Dictionary& params,
                               const std::shared_ptr<IDMServiceDiscoveryDelegate>& delegate,
                               std::shared_ptr<IDMServiceDiscovery>& session) {
    auto cls = ADMPlugInManager::sharedManager()->implementorForProtocol(
        kDMServiceDiscoveryInterface, platform::Dictionary{{std::string(kDMServiceConnectionType), connectionType}});
    ASSERT_TRUE(cls);
    session = std::dynamic_pointer_cast<IDMServiceDiscovery>(cls->make());
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->initWithServiceName(serviceName, connectionType, params));
    session->setDelegate(delegate);
    ASSERT_TRUE(session->startServiceDiscovery(nullptr));
}
