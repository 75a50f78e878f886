// IPDLCommandProvider: how a band consumer asks its renderer for commands.
#pragma once

#include <string_view>

#include "raster-filter/pipeline/IPDLServer.h"

class IPDLCommandProvider {
public:
    virtual ACommandData commandWithName(std::string_view name) = 0;
    virtual bool isCanceled() = 0;
    virtual ~IPDLCommandProvider() = default;
};
