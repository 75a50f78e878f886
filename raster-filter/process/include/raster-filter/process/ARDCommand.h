// ARDCommand: one named printer command, immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

// Immutable after creation, so it may be shared between threads. The bytes are
// shared, never copied, so a large command costs one allocation.
class ARDCommand {
public:
    // Null when data or name is missing (an empty name counts as missing).
    [[nodiscard]] static std::shared_ptr<const ARDCommand> commandWithData(std::shared_ptr<const platform::Data> data,
                                                                          std::string name);
    [[nodiscard]] static std::shared_ptr<const ARDCommand> commandWithData(platform::Data data, std::string name);

    const std::string& name() const { return name_; }
    const std::shared_ptr<const platform::Data>& data() const { return data_; }
    std::size_t length() const { return data_->size(); }
    const std::uint8_t* bytes() const { return data_->data(); }

    // Equal names and equal bytes.
    bool isEqual(const ARDCommand& other) const;
    bool operator==(const ARDCommand& other) const { return isEqual(other); }
    // The name's hash XOR the length.
    std::size_t hash() const;
    // "ARDCommand { name = <name>, length = <length> }".
    std::string description() const;

private:
    ARDCommand(std::shared_ptr<const platform::Data> data, std::string name)
        : data_(std::move(data)), name_(std::move(name)) {}
    std::shared_ptr<const platform::Data> data_;
    std::string name_;
};
