// Interfaces shared by the bundle tests and the test plug-in.
#pragma once

#include <string>

class ITestGreeter {
public:
    virtual ~ITestGreeter() = default;
    virtual std::string greet() const = 0;
};
