// ADMQueueMessage: a named message with an optional object, handed through message queues.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <any>
#include <memory>
#include <optional>
#include <string>

class ADMQueueMessage {
public:
    // Empty when both name and object are missing.
    [[nodiscard]] static std::shared_ptr<ADMQueueMessage> queueMessageWithObject(std::any object);
    [[nodiscard]] static std::shared_ptr<ADMQueueMessage> queueMessageWithName(std::optional<std::string> name);
    [[nodiscard]] static std::shared_ptr<ADMQueueMessage> queueMessageWithName(std::optional<std::string> name,
                                                                               std::any object);

    const std::optional<std::string>& name() const { return name_; }
    const std::any& object() const { return object_; }

private:
    ADMQueueMessage(std::optional<std::string> name, std::any object)
        : name_(std::move(name)), object_(std::move(object)) {}
    std::optional<std::string> name_;
    std::any object_;
};

DM_EXPORT_END
