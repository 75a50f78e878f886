/*
 * Keeps the service name and a link to the owning discovery object, and gives default answers for
 * the rest of a back end's work. Starting and stopping report that nothing is being browsed, and
 * no parameter name is recognised. A provider takes a hold on the shared discovery thread when it
 * is given its parent and lets go of it in the destructor. One lock guards both the name and the
 * parent link.
 */
#include "core/discovery/ADMDiscoveryProvider.h"

#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "core/discovery/DMDiscoveryConstants.h"

// The hold taken in initWithParent is given back through the parent, so nothing is released here
// if the parent has expired or was cleared with setParent.
ADMDiscoveryProvider::~ADMDiscoveryProvider() {
    resetDiscovery();
    if (auto owner = parent()) owner->releaseThread();
}

// A null parent is refused before the thread is retained, so a failed call leaves nothing to undo.
bool ADMDiscoveryProvider::initWithParent(const std::shared_ptr<ADMServiceDiscoveryBase>& parent) {
    if (!parent) return false;
    parent->retainThread();
    setParent(parent);
    return true;
}

int ADMDiscoveryProvider::startDiscovery(const std::optional<std::string>&, const std::optional<std::string>&) {
    return kDMDiscoveryStatusNotBrowsing;
}

int ADMDiscoveryProvider::stopDiscovery() { return kDMDiscoveryStatusNotBrowsing; }

int ADMDiscoveryProvider::initDiscovery(const std::optional<std::string>& service, const std::optional<std::string>&) {
    if (!service) return kDMDiscoveryStatusNotBrowsing;
    std::lock_guard guard(lock_);
    service_ = service;
    return kDMDiscoveryStatusSuccess;
}

void ADMDiscoveryProvider::resetDiscovery() {
    std::lock_guard guard(lock_);
    service_.reset();
}

// The pointers are checked first, so a null name or length yields the missing-argument status, and
// any real name the unknown-parameter one.
int ADMDiscoveryProvider::parameter(const char* name, void*, std::size_t* length) {
    if (!name || !length) return kDMDiscoveryStatusMissingArgument;
    return kDMDiscoveryStatusUnknownParameter;
}

int ADMDiscoveryProvider::setParameter(const char* name, const void* value, std::size_t length) {
    if (!name || !value || length == 0) return kDMDiscoveryStatusMissingArgument;
    return kDMDiscoveryStatusUnknownParameter;
}

std::shared_ptr<ADMServiceDiscoveryBase> ADMDiscoveryProvider::parent() const {
    std::lock_guard guard(lock_);
    // Promotes the weak link, so the result is null once the parent is gone and otherwise keeps it
    // alive while the caller uses it.
    return parent_.lock();
}

void ADMDiscoveryProvider::setParent(std::weak_ptr<ADMServiceDiscoveryBase> parent) {
    std::lock_guard guard(lock_);
    parent_ = std::move(parent);
}

std::optional<std::string> ADMDiscoveryProvider::service() const {
    std::lock_guard guard(lock_);
    return service_;
}
