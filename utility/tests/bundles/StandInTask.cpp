// A stand-in task plug-in: its answers come from the "StandIn" dictionary of its bundle's
// Info.plist, so one source serves every stand-in bundle of the tests. STANDIN_CLASS names
// its class; STANDIN_RECONNECT makes it adopt WZTReconnectForcingTaskProtocol;
// STANDIN_UNLOADABLE makes its code refuse to load.
#include <QColor>
#include <QImage>
#include <QWidget>

#include "StandInControl.h"
#include "common-lib/WZTTaskController.h"
#include "platform/foundation/Bundle.h"
#include "utility/tasks/WZTReconnectForcingTaskProtocol.h"

#ifdef STANDIN_UNLOADABLE
// Defined nowhere: loading the code with every symbol bound fails.
extern "C" int standInSymbolThatIsNowhere();
// External linkage keeps this function, and so its unresolved reference, in the bundle. Made
// static, it could be dropped as unused and the bundle would load.
int standInForceUnresolved() { return standInSymbolThatIsNowhere(); }
#endif

namespace {

// Fixed answers come from the bundle through setting(); those a test changes while running, such
// as busy, changed and applicable, are inherited fields.
class STANDIN_CLASS final : public WZTTaskController,
                            public StandInControl
#ifdef STANDIN_RECONNECT
    ,
                            public WZTReconnectForcingTaskProtocol
#endif
{
public:
    // The bundle's "StandIn" answers, read once per instance (a real task answers constants).
    platform::Value setting(const char* key) const {
        // A flag of its own, so that a missing bundle or dictionary is remembered too. Whatever
        // the first call finds stays for the life of the instance, even if taskBundle() has an
        // answer only later.
        if (!specRead_) {
            if (auto bundle = taskBundle()) spec_ = bundle->objectForInfoDictionaryKey("StandIn");
            specRead_ = true;
        }
        return spec_.isDictionary() ? spec_[key] : platform::Value();
    }
    std::vector<std::string> strings(const char* key) const {
        std::vector<std::string> out;
        const platform::Value list = setting(key);
        if (list.array())
            for (const auto& v : *list.array()) out.push_back(v.stringOr());
        return out;
    }

    bool initWithPrinterConnection(std::shared_ptr<WZTTransport> connection) override {
        // The base goes first, and nothing is logged if it refuses. "init" in the log thus means
        // that the base accepted the connection, not that this method returned true:
        // RefusesConnection is looked at afterwards.
        if (!WZTTaskController::initWithPrinterConnection(std::move(connection))) return false;
        log.push_back("init");
        return !setting("RefusesConnection").toBool();
    }
    bool isOfflineSupported() override {
        log.push_back("isOfflineSupported");
        return setting("OfflineSupported").toBool();
    }
    bool isApplicable() override {
        log.push_back("isApplicable");
        return applicable;
    }
    bool isHidden() override { return setting("Hidden").toBool(); }
    std::vector<std::string> supportedActions() override { return strings("Actions"); }
    std::string taskName() const override { return setting("Name").stringOr("Stand-in"); }
    QImage taskIcon() override {
        // Made on the first call and kept. A new QImage has undefined pixels, so the fill is
        // needed; the default #3478c8 is red 52, green 120, blue 200.
        if (icon_.isNull()) {
            icon_ = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
            icon_.fill(QColor(QString::fromStdString(setting("Colour").stringOr("#3478c8"))));
        }
        return icon_;
    }
    long long taskGroup() override { return setting("Group").toInt(0); }
    std::vector<std::string> searchKeywords() override { return strings("Keywords"); }
    bool isAdvanced() override { return setting("Advanced").toBool(); }
    bool isShouldOpenByDefault() override { return setting("OpenByDefault").toBool(); }
    bool isUnhideKeySequence(std::string_view sequence) override {
        // Without the emptiness test, an empty sequence would match an empty UnhideSequence.
        return !setting("UnhideSequence").stringOr().empty() && sequence == setting("UnhideSequence").stringOr();
    }
    bool isAccessGranted() override { return !setting("AccessRefused").toBool(); }
    bool isAssistantModeOnly() override { return setting("AssistantOnly").toBool(); }
    bool isBusy() override { return busy; }
    bool isChanged() override { return changed; }
    void apply(const void*, std::function<void(bool, QWidget*)> callback) override {
        // Failed attempts count too. The callback runs before apply returns and must not be empty,
        // as calling an empty std::function throws. On success changed is cleared first, so a
        // callback that asks isChanged() gets false.
        ++applyCount;
        if (applySucceeds) changed = false;
        callback(applySucceeds, taskView() ? taskView()->window() : nullptr);
    }
    void taskWillBecameActive() override { log.push_back("taskWillBecameActive"); }
    void taskDidBecameActive() override { log.push_back("taskDidBecameActive"); }
    void taskWillResignActive() override { log.push_back("taskWillResignActive"); }
    QWidget* taskView() override {
        QWidget* view = WZTTaskController::taskView();
        // Sized once, so a later resize by whoever shows the view is kept. A null view leaves
        // sized_ false, and the next call tries again.
        if (view && !sized_) {
            view->resize(static_cast<int>(setting("Width").toInt(600)), static_cast<int>(setting("Height").toInt(400)));
            view->setAutoFillBackground(true);
            sized_ = true;
        }
        return view;
    }
    void performTaskAction(const std::string& action, const std::vector<std::string>& arguments) override {
        actionsPerformed.emplace_back(action, arguments);
    }
#ifdef STANDIN_RECONNECT
    void setReconnectParameters(const platform::Dictionary* parameters) override {
        reconnectParameters.push_back(parameters ? platform::Value(*parameters).description() : "nil");
    }
#endif

private:
    bool sized_ = false;
    mutable bool specRead_ = false;
    mutable platform::Value spec_;
    QImage icon_;
};

}  // namespace

#define STANDIN_STRINGIFY_(x) #x
// The # operator does not expand its operand, so this outer macro does it first: with
// STANDIN_CLASS defined as Foo it gives "Foo", the inner one alone "STANDIN_CLASS".
#define STANDIN_STRINGIFY(x) STANDIN_STRINGIFY_(x)
// Constructed when the bundle's code is loaded. The class sits in an unnamed namespace, so its
// name here and this factory are the way to an instance.
static const ::platform::ClassRegistration standInRegistration{::platform::ClassDescription{
    STANDIN_STRINGIFY(STANDIN_CLASS), "WZTTaskController", {},
    [] { return std::static_pointer_cast<::platform::Object>(std::make_shared<STANDIN_CLASS>()); }}};
