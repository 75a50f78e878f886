// AFunctionRegistry: command name -> generator function; the last registration wins.
#pragma once

#include <map>
#include <string>
#include <string_view>

template <class Function>
class AFunctionRegistry {
public:
    virtual ~AFunctionRegistry() = default;

    void setFunctionForName(std::string_view name, Function function) { functions_[std::string(name)] = function; }
    // The function registered under name, or nullptr.
    Function functionForName(std::string_view name) const {
        auto it = functions_.find(name);
        return it == functions_.end() ? nullptr : it->second;
    }
    std::size_t size() const { return functions_.size(); }

private:
    std::map<std::string, Function, std::less<>> functions_;
};
