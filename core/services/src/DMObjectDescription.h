// The base description of an object: "<Class: 0xADDRESS>".
#pragma once

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

// Falls back to the mangled name if demangling fails. The demangler allocates its result with
// malloc, hence free(), which accepts null.
inline std::string DMClassNameOf(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = (status == 0 && name) ? name : type.name();
    std::free(name);
    return result;
}

inline std::string DMBaseDescription(const void* object, const std::type_info& type) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", object);
    return "<" + DMClassNameOf(type) + ": " + address + ">";
}
