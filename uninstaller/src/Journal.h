// The uninstaller's log texts, to the system journal (syslog) and, for a terminal, stderr.
#pragma once

#include <QString>

namespace journal {

// One line; the text is passed as an argument, never as a format.
void log(const QString& text);

}  // namespace journal
