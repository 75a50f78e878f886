// ADMXMLParserFactory and IDMXMLParser: XML parsers found by class name.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/modelinfo/ADMXMLElementImp.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

inline constexpr std::string_view kDMNSXMLParserClassName = "ADMNSXMLParserImp";
inline constexpr std::string_view kDMLibXMLParserClassName = "ADMLibXMLParserImp";
// The interface parser classes register with platform::ClassRegistry.
inline constexpr std::string_view kDMXMLParserInterface = "IDMXMLParser";

// A parser turns document bytes into a tree of ADMXMLElementImp. Parsers hold
// no state between calls and may be used from any thread. Parser classes are
// platform::Object subclasses made by name through platform::ClassRegistry.
class IDMXMLParser : public platform::Object {
public:
    // The root element, or nothing with a text in *errorDescription.
    virtual std::shared_ptr<ADMXMLElementImp> parseData(const platform::Data& data,
                                                        std::string* errorDescription = nullptr) = 0;
};

// Finds parser classes by name in platform::ClassRegistry; a class not yet
// registered is loaded from the plug-in that lists it under "DMPlugInClasses"
// (through ADMPlugInManager). Thread-safe.
class ADMXMLParserFactory {
public:
    // The process-wide factory, made on first use.
    static ADMXMLParserFactory& defaultFactory();

    // The same as NSXMLParser().
    std::shared_ptr<IDMXMLParser> defaultParser();
    std::shared_ptr<IDMXMLParser> NSXMLParser();
    std::shared_ptr<IDMXMLParser> libXMLParser();
    // A new parser of the named class, or nothing (logged at "debug2").
    std::shared_ptr<IDMXMLParser> parserNamed(const std::string& className);

private:
    ADMXMLParserFactory() = default;
};

DM_EXPORT_END
