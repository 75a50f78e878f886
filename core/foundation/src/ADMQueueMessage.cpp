/*
 * Builds messages that carry a name, an object or both; the shorter factories pass through the
 * last one, which holds the check.
 */
#include "core/foundation/ADMQueueMessage.h"

std::shared_ptr<ADMQueueMessage> ADMQueueMessage::queueMessageWithObject(std::any object) {
    return queueMessageWithName(std::nullopt, std::move(object));
}

std::shared_ptr<ADMQueueMessage> ADMQueueMessage::queueMessageWithName(std::optional<std::string> name) {
    return queueMessageWithName(std::move(name), std::any());
}

std::shared_ptr<ADMQueueMessage> ADMQueueMessage::queueMessageWithName(std::optional<std::string> name,
                                                                       std::any object) {
    // One of the two is enough, and an empty string still counts as a name. With neither, the
    // result is null.
    if (!name && !object.has_value()) return nullptr;
    return std::shared_ptr<ADMQueueMessage>(new ADMQueueMessage(std::move(name), std::move(object)));
}
