/*
 * Builds constant, named blocks of device data behind a factory that gives null instead of a
 * half-made command, and compares, hashes and prints them.
 */
#include "raster-filter/process/ARDCommand.h"

#include <functional>

std::shared_ptr<const ARDCommand> ARDCommand::commandWithData(std::shared_ptr<const platform::Data> data,
                                                              std::string name) {
    if (!data || name.empty()) return nullptr;
    return std::shared_ptr<const ARDCommand>(new ARDCommand(std::move(data), std::move(name)));
}

std::shared_ptr<const ARDCommand> ARDCommand::commandWithData(platform::Data data, std::string name) {
    return commandWithData(std::make_shared<const platform::Data>(std::move(data)), std::move(name));
}

// Equal means the same name and the same bytes; the pointer test comes first, so commands that
// share one data object skip the byte comparison.
bool ARDCommand::isEqual(const ARDCommand& other) const {
    return name_ == other.name_ && (data_ == other.data_ || *data_ == *other.data_);
}

std::size_t ARDCommand::hash() const { return std::hash<std::string>{}(name_) ^ length(); }

std::string ARDCommand::description() const {
    return "ARDCommand { name = " + name_ + ", length = " + std::to_string(length()) + " }";
}
