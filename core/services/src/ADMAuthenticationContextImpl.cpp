/*
 * Keeps at most one authentication info per type in a map guarded by mutex_, and hands out shared
 * pointers to the stored objects, not copies. A lookup that may search the secret store tries the
 * map first, then restores into it and reads it again. The map stays absent until something is
 * added or copied in, and copying between contexts tells that state from an emptied map.
 */
#include "core/services/ADMAuthenticationContextImpl.h"

#include "core/foundation/KPWLog.h"

// An info of a type already present replaces the old one; null is ignored.
void ADMAuthenticationContextImpl::addAuthenticationInfo(const std::shared_ptr<ADMAuthenticationInfo>& info) {
    if (!info) return;
    std::lock_guard lock(mutex_);
    if (!authenticationInfos_) authenticationInfos_.emplace();
    (*authenticationInfos_)[info->authenticationType()] = info;
}

void ADMAuthenticationContextImpl::removeAuthenticationInfoWithType(std::int32_t type) {
    std::lock_guard lock(mutex_);
    if (authenticationInfos_) authenticationInfos_->erase(type);
}

// An existing map stays present but empty, so copying from this context afterwards empties the
// target too.
void ADMAuthenticationContextImpl::removeAllAuthenticationInfos() {
    std::lock_guard lock(mutex_);
    if (authenticationInfos_) authenticationInfos_->clear();
}

std::vector<std::shared_ptr<ADMAuthenticationInfo>> ADMAuthenticationContextImpl::allAuthenticationInfos() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ADMAuthenticationInfo>> all;
    if (authenticationInfos_)
        for (const auto& [type, info] : *authenticationInfos_) all.push_back(info);
    return all;
}

std::shared_ptr<ADMAuthenticationInfo> ADMAuthenticationContextImpl::authenticationInfoWithType(std::int32_t type) {
    std::lock_guard lock(mutex_);
    if (!authenticationInfos_) return nullptr;
    auto it = authenticationInfos_->find(type);
    return it == authenticationInfos_->end() ? nullptr : it->second;
}

std::shared_ptr<ADMAuthenticationInfo> ADMAuthenticationContextImpl::authenticationInfoWithTypeSearchKeychain(
    std::int32_t type, bool search) {
    if (auto info = authenticationInfoWithType(type); info || !search) return info;
    restoreAuthenticationInfoWithType(type);
    // The restore reports no result, so the map is asked again; null means it still has no entry.
    return authenticationInfoWithType(type);
}

void ADMAuthenticationContextImpl::restoreAuthenticationInfoWithType(std::int32_t type) {
    if (type != kDMAuthenticationTypeUsernameAndPassword) {
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Restore not supported for type: %lu", type);
        return;
    }
    // The secret store is asked without the lock: it blocks on the bus.
    if (auto info = ADMUsernameAndPasswordAuthenticationInfo::createFromKeychainForServiceInfo(serviceInfo_))
        addAuthenticationInfo(info);
}

std::optional<ADMAuthenticationContextImpl::Map> ADMAuthenticationContextImpl::snapshot() {
    std::lock_guard lock(mutex_);
    return authenticationInfos_;
}

// snapshot() releases the other context's lock before this one is taken, so two contexts copying
// from each other cannot deadlock.
void ADMAuthenticationContextImpl::setAuthenticationContext(const std::shared_ptr<ADMAuthenticationContextImpl>& other) {
    if (!other || other.get() == this) return;
    auto copy = other->snapshot();
    if (!copy) return;
    std::lock_guard lock(mutex_);
    authenticationInfos_ = std::move(copy);
}
