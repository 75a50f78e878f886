#include "outside/driver-core/DeviceURI.h"

#include <gtest/gtest.h>

TEST(DeviceURI, CredentialsNeverShow) {
    struct Case {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"ipp://alice:secret@printer.local:631/ipp/print", "ipp://printer.local:631/ipp/print"},
        {"smb://DOMAIN;bob:p%40ss@server/queue", "smb://server/queue"},
        {"socket://10.0.0.5:9100", "socket://10.0.0.5:9100"},
        {"usb://Orvane/QX90?serial=123@x", "usb://Orvane/QX90?serial=123@x"},
        {"lpd://u@host/q", "lpd://host/q"},
        {"not a uri", "not a uri"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(outside::deviceURIWithoutCredentials(c.uri), c.shown) << c.uri;
}
