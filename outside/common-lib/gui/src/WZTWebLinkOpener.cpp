/*
 * Opens absolute http and https links that name a host and refuses others. A function set through
 * WZTSetWebLinkOpener takes the place of the system call, and setting an empty one restores it.
 */
#include "common-lib/WZTWebLinkOpener.h"

#include "platform/system/Workspace.h"

namespace {

std::function<bool(const std::string&)>& opener() {
    // Created on first use, so it is ready even for a call made while other static objects are
    // being built.
    static std::function<bool(const std::string&)> current;
    return current;
}

}  // namespace

bool WZTIsOpenableWebLink(const QUrl& url) {
    if (!url.isValid() || url.isRelative()) return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

bool WZTOpenWebLink(const QUrl& url) {
    if (!WZTIsOpenableWebLink(url)) return false;
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    if (opener()) return opener()(text);
    return platform::system::Workspace::openURL(text);
}

void WZTSetWebLinkOpener(std::function<bool(const std::string&)> replacement) { opener() = std::move(replacement); }
