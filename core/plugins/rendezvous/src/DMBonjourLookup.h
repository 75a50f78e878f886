// A synchronous DNS-SD look-up on its own Avahi simple poll, for callers that may block (device
// objects, channel opens) and must not touch the discovery thread's loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "DMDNSSDBrowser.h"

// The service (instance name, type and domain with or without the final point) resolved within
// timeout seconds, on interface only when it is > 0; nullopt without a daemon, at the deadline,
// when canceled() says so (asked at least every 100 ms) or when the service is not there.
// Any thread; blocking.
std::optional<DMDNSSDService> DMLookUpBonjourService(const std::string& name, const std::string& type,
                                                     const std::string& domain, int interface, double timeout,
                                                     const std::function<bool()>& canceled = {});

// The loopback interface's index, 0 when there is none.
int DMLoopbackInterfaceIndex();
