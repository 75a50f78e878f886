// Registration of the parser classes when the bundle's code is loaded.
#include "core/plugins/ADMLibXMLParserImp.h"

namespace {
const bool registered = (ADMLibXMLParserImp::registerClasses(), true);
}  // namespace
