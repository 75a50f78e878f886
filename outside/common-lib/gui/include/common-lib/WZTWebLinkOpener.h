// The library's opener of web links: http and https addresses only, in the desktop's browser.
#pragma once

#include <functional>
#include <string>

#include <QUrl>

// True when url is an http or https address with a host (no other scheme ever opens).
bool WZTIsOpenableWebLink(const QUrl& url);
// Opens url through the workspace when it is openable; false otherwise or when it fails.
// Main thread.
bool WZTOpenWebLink(const QUrl& url);
// Replaces the workspace as the opener (tests); an empty function restores it.
void WZTSetWebLinkOpener(std::function<bool(const std::string& url)> opener);
