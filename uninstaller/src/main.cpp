// QX90-Uninstaller: the wizard that removes the suite.
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "AppDelegate.h"
#include "Journal.h"
#include "PageUninstall.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Application.h"

namespace {

constexpr std::string_view kDefaultsDomain = "com.orvane.print.QX90.uninstaller";
// A stand-in for pkexec (tests and demos); its run is the user's own.
constexpr std::string_view kAdministratorProgramKey = "AdministratorProgram";

// <bundle>/Contents/Linux/<program>: the bundle is three folders up from the program.
std::string bundleFolder() {
    char exe[PATH_MAX];
    // readlink() writes no terminating NUL, so one byte of the buffer is held back for the
    // terminator set below.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    // For /opt/App/Contents/Linux/prog the three steps give /opt/App/Contents/Linux, then
    // /opt/App/Contents, then /opt/App.
    return std::filesystem::path(exe).parent_path().parent_path().parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    platform::gui::Application app(argc, argv);
    platform::Error error;
    auto bundle = platform::Bundle::open(bundleFolder(), &error);
    // Without a bundle there are no localized strings and no pages, so the program logs the reason
    // and exits with 1 before a window is made.
    if (!bundle) {
        journal::log(QStringLiteral("QX90-Uninstaller: %1").arg(QString::fromStdString(error.localizedDescription())));
        return 1;
    }
    platform::UserDefaults defaults{std::string(kDefaultsDomain)};
    const std::string pkexec = defaults.stringForKey(kAdministratorProgramKey);

    AppDelegate delegate(bundle);
    // The lambda holds pkexec by reference, which works because the string and the delegate both
    // live in main() until exec() returns. Only an absolute path is passed on; with an empty or
    // relative value the page keeps its own setting.
    delegate.setPageConfigurator([&](Page& page) {
        if (auto* uninstall = dynamic_cast<PageUninstall*>(&page); uninstall && !pkexec.empty() && pkexec[0] == '/')
            uninstall->setPkexec(pkexec);
    });
    delegate.awakeFromNib();
    delegate.window()->setWindowTitle(QString::fromStdString(bundle->localizedString("Remove the QX90 software", "Localizable")));
    delegate.window()->show();
    return app.exec();
}
