// WZTAppleEventListener: the utility's launch requests (open, reopen and get-URL events,
// served on the session bus) turned into a device record and launch options.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/LaunchRequest.h"

class WZTAppleEventListener;
class WZTDeviceInfo;
namespace platform {
class LaunchRequestServer;
class UserDefaults;
}

// The utility's launch name on the session bus (its bundle identifier and defaults domain).
inline constexpr std::string_view kWZTUtilityBusName = "com.orvane.print.QX90.utility";

// Keys of the Open(a{sv}) request: the open event's parameters.
inline constexpr std::string_view kWZTEventPrintQueueKeyword = "prdt";  // print queue identifier
inline constexpr std::string_view kWZTEventDeviceURIKeyword = "pURI";   // device URI
inline constexpr std::string_view kWZTEventDirectKeyword = "----";      // device string
inline constexpr std::string_view kWZTEventActionKeyword = "odoc";      // action name
inline constexpr std::string_view kWZTEventArgumentsKeyword = "AKWP";   // list of action arguments

// The listener's delegate (the application controller). Both callbacks are optional: the
// delegate says which it answers through the responds… functions.
class WZTAppleEventListenerDelegate {
public:
    virtual ~WZTAppleEventListenerDelegate() = default;
    virtual bool respondsToQueryToLaunch() const { return true; }
    virtual bool respondsToQueryToReopen() const { return true; }
    // device is null for an action that needs none; options are the listener's, copied.
    virtual void eventListenerQueryToLaunchUtilityForDevice(WZTAppleEventListener* listener,
                                                           std::shared_ptr<WZTDeviceInfo> device,
                                                           platform::Dictionary options) {
        (void)listener, (void)device, (void)options;
    }
    // options is always null.
    virtual void eventListenerQueryToReopenApplicationWithOptions(WZTAppleEventListener* listener,
                                                                 const platform::Dictionary* options) {
        (void)listener, (void)options;
    }
};

// The print-queue look-ups the listener uses (the print system's by default).
struct WZTPrintQueueLookup {
    std::function<std::vector<std::string>(std::string_view uri)> queueIDsForSystemURI;
    std::function<std::string(std::string_view queueID)> systemURIWithQueueID;
    std::function<std::string(std::string_view queueID)> printerNameWithQueueID;
    static WZTPrintQueueLookup printSystem();
};

// Contract:
// - Main thread only; requests are handled one at a time on the main run loop in the
//   common modes (LaunchRequestServer). Both dictionaries are emptied at the start of every
//   request; the delegate gets copies.
// - Outside input is checked before it becomes a device: a device URI ('pURI', "uri") must
//   be one Core supports, a queue identifier a valid CUPS queue name, the address of a
//   "TCP"/"ZCF" device string an address literal or host name. A refused one is logged and
//   gives no device; the request then goes on only for actions that need none.
// - Every log line goes through the log sink (the common library's file log by default).
// - Destroying the listener stops it listening.
class WZTAppleEventListener {
public:
    struct Options {
        std::string busName = std::string(kWZTUtilityBusName);
        WZTPrintQueueLookup queues = WZTPrintQueueLookup::printSystem();
        std::function<bool(std::string_view uri)> isURISupported;  // null: WZTTransport::isURISupported
        std::function<void(const std::string& line)> log;          // null: WZTFileLog when enabled
        platform::UserDefaults* defaults = nullptr;               // postponed set-up options; null: the utility's
        // A "file://" URL (a second process's file argument) goes here instead of the get-URL
        // event; null: such URLs are get-URL events like any other.
        std::function<bool(const std::string& path)> openFile;
        // Typed members served on the same name and object (the scripting interface).
        std::vector<platform::LaunchRequestServer::Member> members;
    };

    WZTAppleEventListener();
    explicit WZTAppleEventListener(Options options);
    ~WZTAppleEventListener();
    WZTAppleEventListener(const WZTAppleEventListener&) = delete;
    WZTAppleEventListener& operator=(const WZTAppleEventListener&) = delete;

    // Takes the bus name and serves OpenURL(s) as the get-URL event, Open(a{sv}) as the
    // open event and Reopen() as the reopen event. The request that started the program
    // is handled before it returns. Nothing when already listening.
    [[nodiscard]] bool startListen(platform::Error* error = nullptr);
    // Releases the name. Nothing when not listening.
    void stopListen();
    bool isListening() const { return listening_; }

    WZTAppleEventListenerDelegate* delegate() const { return delegate_; }
    // Not owned; the owner clears it before it goes.
    void setDelegate(WZTAppleEventListenerDelegate* delegate) { delegate_ = delegate; }

    // The three events (the bus handlers call these; tests call them directly).
    void handleOpenEvent(const platform::Dictionary& parameters);
    void handleReopenEvent(const platform::Dictionary& parameters = {});
    void handleGetURLEvent(const std::string& url);
    // OpenURL: a "file://" URL to openFile when set, else handleGetURLEvent.
    void handleOpenURLRequest(const std::string& url);

    // The steps of the events.
    void handleUriEvent(const std::string& uri);
    void handlePrintQueueID(const std::string& queueID);
    void handleQuillonEventData(const std::string& text);
    void handleEventAction(const platform::Dictionary& parameters);
    void launchUtility();
    // The action is the assistant and the arguments ask for no device (see the launch
    // interface's rules).
    bool canLaunchWithoutDeviceAddress() const;

    // Requests handled so far (any of the three).
    unsigned long requestCount() const { return requests_; }

    const platform::Dictionary& options() const { return options_; }
    const platform::Dictionary& device() const { return device_; }

private:
    void log(const std::string& line) const;
    bool uriSupported(std::string_view uri) const;
    void scanQuery(const std::string& url, const std::string& query, std::vector<std::string>& models,
                   std::vector<std::string>& params, std::vector<std::string>& droppedTasks, int& consent);
    void storePostponedSetupOptions(const std::vector<std::string>& droppedTasks, int consent);

    Options config_;
    platform::Dictionary options_;
    platform::Dictionary device_;
    WZTAppleEventListenerDelegate* delegate_ = nullptr;
    bool listening_ = false;
    unsigned long requests_ = 0;
    std::unique_ptr<platform::LaunchRequestServer> server_;
};

// Percent-decodes text as UTF-8 ("+" stays); nothing for a bad escape or bytes that are not UTF-8.
std::optional<std::string> WZTPercentDecodeUTF8(std::string_view text);
