// ADMDiscoveryProvider: the back end of a discovery session, the object that browses for one
// service name. The base browses nothing and answers every operation with a failure status;
// plug-ins override the operations.
//
// Contract:
// - Made by its session with makeWithParent (or a subclass's equivalent calling
//   initWithParent), which makes sure the shared discovery thread exists.
// - The parent is not owned (held weakly); the session detaches it when it is destroyed.
// - Statuses: 0 success, 1 start/stop of the base (nothing to browse) and init without a
//   name, 4 a required parameter argument missing, 6 a complete parameter call (the base
//   knows no parameter).
// - Thread-safe accessors; browsing callbacks of subclasses run on the shared thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/foundation/ADMBaseObject.h"

class ADMServiceDiscoveryBase;

class ADMDiscoveryProvider : public ADMBaseObject {
public:
    ADMDiscoveryProvider() = default;
    ~ADMDiscoveryProvider() override;

    // A new T attached to parent, or empty without parent.
    template <class T = ADMDiscoveryProvider>
    [[nodiscard]] static std::shared_ptr<T> makeWithParent(const std::shared_ptr<ADMServiceDiscoveryBase>& parent) {
        auto provider = std::make_shared<T>();
        if (!provider->initWithParent(parent)) return nullptr;
        return provider;
    }
    // False without parent; otherwise asks it to retainThread and keeps it.
    bool initWithParent(const std::shared_ptr<ADMServiceDiscoveryBase>& parent);

    virtual int startDiscovery(const std::optional<std::string>& service, const std::optional<std::string>& scope);
    virtual int stopDiscovery();
    // 1 without a name; otherwise keeps it as the service and answers 0.
    virtual int initDiscovery(const std::optional<std::string>& service, const std::optional<std::string>& scope);
    // Drops the service.
    virtual void resetDiscovery();
    // 4 when name or length is missing, else 6.
    virtual int parameter(const char* name, void* value, std::size_t* length);
    // 4 when name or value is missing or length is 0, else 6.
    virtual int setParameter(const char* name, const void* value, std::size_t length);
    virtual void willInterrupt() {}

    std::shared_ptr<ADMServiceDiscoveryBase> parent() const;
    void setParent(std::weak_ptr<ADMServiceDiscoveryBase> parent);
    std::optional<std::string> service() const;

private:
    mutable std::mutex lock_;  // guards parent_ and service_
    std::weak_ptr<ADMServiceDiscoveryBase> parent_;
    std::optional<std::string> service_;
};

DM_EXPORT_END
