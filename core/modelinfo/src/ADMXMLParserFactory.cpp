// Parser lookup by class name.
#include "core/modelinfo/ADMXMLParserFactory.h"

#include "ModelInfoLog.h"
#include "core/foundation/ADMPlugInManager.h"
#include "platform/foundation/ClassRegistry.h"

// Finds an XML parser by class name, asking the plug-in manager to load a bundle when the registry
// does not know the class yet. The factory is created on first use and never destroyed, so it
// stays usable while other statics are torn down at exit.
ADMXMLParserFactory& ADMXMLParserFactory::defaultFactory() {
    static ADMXMLParserFactory* factory = new ADMXMLParserFactory();
    return *factory;
}

std::shared_ptr<IDMXMLParser> ADMXMLParserFactory::defaultParser() { return NSXMLParser(); }

std::shared_ptr<IDMXMLParser> ADMXMLParserFactory::NSXMLParser() {
    return parserNamed(std::string(kDMNSXMLParserClassName));
}

std::shared_ptr<IDMXMLParser> ADMXMLParserFactory::libXMLParser() {
    return parserNamed(std::string(kDMLibXMLParserClassName));
}

std::shared_ptr<IDMXMLParser> ADMXMLParserFactory::parserNamed(const std::string& className) {
    auto& registry = platform::ClassRegistry::shared();
    // A parser linked into the program, or loaded before, needs no bundle scan.
    if (!registry.classNamed(className)) {
        // Without a manager the loading step is skipped and the lookup below decides.
        if (auto manager = ADMPlugInManager::sharedManager())
            manager->loadPlugInForClass(registry.classNamed("ADMXMLParserFactory"),
                                        platform::Dictionary{{std::string(kDMPlugInClasses), className}});
    }
    // Asks the registry again, since loading may have registered the class. Callers must be ready
    // for null.
    if (auto parser = registry.make<IDMXMLParser>(className)) return parser;
    modelinfo_log::debug2(fmt::format("XMLParser: not found plug-in with '{}' implementation.", className));
    return nullptr;
}
