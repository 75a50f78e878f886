/*
 * Opens the syslog connection once, in a static initializer on the first call, and converts each
 * text to UTF-8 before writing it.
 */
#include "Journal.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace journal {

void log(const QString& text) {
    static const bool opened = [] {
        openlog("QX90-Uninstaller", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    const QByteArray bytes = text.toUtf8();
    syslog(LOG_INFO, "%s", bytes.constData());
    if (::isatty(2)) std::fprintf(stderr, "%s\n", bytes.constData());
}

}  // namespace journal
