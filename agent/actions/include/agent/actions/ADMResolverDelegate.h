// ADMResolverDelegate: tells NetworkVolumeManager when the printer's service record resolved.
#pragma once

#include <memory>
#include <optional>

#include "core/services/ADMServiceInfo.h"

// The resolve delegate of one resolution; lives on the resolving thread.
class ADMResolverDelegate : public ADMServiceInfoDelegate {
public:
    void serviceInfoWillResolve(const std::shared_ptr<ADMServiceInfo>& record) override;
    void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>& record) override;
    void serviceInfo(const std::shared_ptr<ADMServiceInfo>& record, const std::optional<platform::Dictionary>& error) override;
    bool serviceResolved() const { return m_bServiceResolved; }
    bool isResolving() const { return m_bIsResolving; }

private:
    bool m_bServiceResolved = false;
    bool m_bIsResolving = false;
};
