// The event-plug-in contract: what a host (the message centre, the alerts program) asks of an
// "EventHandler" bundle's principal object, its decorated events and their view controllers,
// and what the controllers ask of their host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QClipboard>
#include <QSizeF>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class QWidget;
class QzEvent;
class WZTDeviceAlertViewController;

#define QZ_EVENT_PLUGIN_CONTRACT_EXPORT __attribute__((visibility("default")))

// The interface name a principal class registers with in platform::ClassRegistry.
inline constexpr std::string_view kQzEventManagerInterface = "QzEventManager";
// The extension of an event plug-in bundle: "<handler name>.EventHandler".
inline constexpr std::string_view kQzEventPluginBundleExtension = "EventHandler";
// The one pasteboard type a decorated event writes.
inline constexpr std::string_view kQzPasteboardTypeString = "text/plain";

// Solution status values, tested in this order: severity 0, no stages, solved, not started.
enum : std::int64_t {
    QzSolutionStatusSolved = 0,
    QzSolutionStatusNotStarted = 1,
    QzSolutionStatusInProgress = 2,
    QzSolutionStatusInformational = 3,
    QzSolutionStatusNoStages = 4,
};

// The host of a view controller (adopted by the host).
//
// Contract: called on the main thread by the controller while the user follows a link; the
// controller keeps a plain pointer, so a host outlives the controllers it hosts or clears
// itself with setDelegate(nullptr).
class QZ_EVENT_PLUGIN_CONTRACT_EXPORT WZTDeviceAlertViewControllerDelegate {
public:
    virtual ~WZTDeviceAlertViewControllerDelegate();
    // The URL that opens the utility at action for the controller's device, or nothing; the
    // controller opens it.
    virtual std::optional<std::string> launchUtilityURLForDeviceAlertViewController(
        WZTDeviceAlertViewController& controller, std::string_view action) = 0;
    // Opens the supplies page for the controller's device; whether a page was opened.
    virtual bool launchOrderSuppliesPageForDeviceAlertViewController(WZTDeviceAlertViewController& controller) = 0;
    // Optional; the kit's controllers never ask.
    virtual QWidget* alertIconViewForDeviceAlertViewController(WZTDeviceAlertViewController&) { return nullptr; }
    virtual QWidget* actionButtonForDeviceAlertViewController(WZTDeviceAlertViewController&) { return nullptr; }
    // Optional: the cartridge-verification views are done with the event (a host that shows
    // it in a window of its own closes it); only that plug-in's controller sends it.
    virtual void closeACfEventWithID(WZTDeviceAlertViewController&, const std::string& eventID) { (void)eventID; }
};

// A view controller that shows one decorated event.
//
// Contract: main thread only. respondsTo() says which optional operations the controller
// answers; a host asks before using one. A change of minFrameSize is announced to the
// callbacks added with addMinFrameSizeObserver (the host re-sizes its window).
class QZ_EVENT_PLUGIN_CONTRACT_EXPORT WZTDeviceAlertViewController {
public:
    struct RespondsTo {
        bool viewWasEmbedded = false;
        bool delegate = false;          // delegate() and setDelegate()
        bool minFrameSize = false;
        bool setMinFrameSize = false;
        bool maxFrameSize = false;
        bool embedsAlertIcon = false;
        bool embedsActionButton = false;
    };
    using SizeObserver = std::function<void(QSizeF)>;

    virtual ~WZTDeviceAlertViewController();
    virtual RespondsTo respondsTo() const = 0;
    // The view; owned by the controller (a host that embeds it gives it back before the
    // controller goes, or re-parents it for the controller's lifetime).
    virtual QWidget* view() = 0;
    virtual std::shared_ptr<platform::Object> representedObject() const = 0;
    virtual void setRepresentedObject(std::shared_ptr<platform::Object> object) = 0;

    // Optional operations (see respondsTo).
    virtual void viewWasEmbedded() {}
    virtual WZTDeviceAlertViewControllerDelegate* delegate() const { return nullptr; }
    virtual void setDelegate(WZTDeviceAlertViewControllerDelegate*) {}
    virtual QSizeF minFrameSize() const { return {}; }
    virtual void setMinFrameSize(QSizeF) {}
    virtual QSizeF maxFrameSize() const { return {}; }
    virtual bool embedsAlertIcon() const { return false; }
    virtual bool embedsActionButton() const { return false; }

    // Called with the new minimum size whenever it changes; returns a token for removal.
    int addMinFrameSizeObserver(SizeObserver observer);
    void removeMinFrameSizeObserver(int token);

protected:
    void announceMinFrameSize(QSizeF size);

private:
    std::vector<std::pair<int, SizeObserver>> sizeObservers_;
    int nextToken_ = 1;
};

// A recorded event as a plug-in presents it.
//
// Contract:
// - Made and used by the host on its main thread; the plug-in changes stages on the main
//   thread too (device reports are handed there).
// - currentStage, solutionStatus and readStatus are announced to change observers by their
//   setters (solutionStatus only when it changes); a refresh from the store sets the stages
//   without announcing them.
// - Copying: writableTypesForPasteboard answers the plain-text type for the clipboard
//   (QClipboard::Clipboard) alone; pasteboardPropertyListForType answers the text for it.
class QZ_EVENT_PLUGIN_CONTRACT_EXPORT QzDecoratedEvent {
public:
    using ChangeObserver = std::function<void(std::string_view key)>;

    virtual ~QzDecoratedEvent();
    // The controller that shows this event with the event as its represented object, or
    // none; marks the event read.
    virtual std::shared_ptr<WZTDeviceAlertViewController> eventViewController() = 0;
    virtual std::string title() const = 0;
    virtual std::optional<platform::Date> triggerTime() const = 0;
    virtual std::int64_t solutionStatus() const = 0;
    virtual std::int64_t severity() const = 0;
    virtual bool readStatus() const = 0;
    virtual void setReadStatus(bool read) = 0;
    virtual std::int64_t currentStage() const = 0;
    virtual std::int64_t totalStages() const = 0;
    virtual std::string stringRepresentationforPasteboard() const = 0;
    virtual std::shared_ptr<QzEvent> representedEvent() const = 0;
    virtual std::int64_t eventSeverity() const = 0;
    // Optional: none when not answered (no kit class answers it).
    virtual platform::Dictionary* eventInfo() { return nullptr; }

    // The pasteboard writing of the event.
    virtual std::vector<std::string> writableTypesForPasteboard(QClipboard::Mode mode) const = 0;
    virtual std::optional<std::string> pasteboardPropertyListForType(std::string_view type) const = 0;
    virtual int writingOptionsForType(std::string_view type, QClipboard::Mode mode) const = 0;

    // Key-value observation of currentStage, solutionStatus and readStatus; the key named
    // is the one that changed. Returns a token for removal.
    int addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(int token);

protected:
    void announceChange(std::string_view key);

private:
    std::vector<std::pair<int, ChangeObserver>> changeObservers_;
    int nextToken_ = 1;
};

// Writes the event to the clipboard of mode when it offers a type for it; true when written.
QZ_EVENT_PLUGIN_CONTRACT_EXPORT bool QzWriteDecoratedEventToClipboard(const QzDecoratedEvent& event,
                                                                     QClipboard::Mode mode = QClipboard::Clipboard);

// The principal object of an event plug-in, registered in platform::ClassRegistry under
// the bundle's principal class with the interface "QzEventManager". One instance per host
// process, made with its default constructor and kept for the life of the process.
class QZ_EVENT_PLUGIN_CONTRACT_EXPORT QzEventManager {
public:
    virtual ~QzEventManager();
    // The decorated event for event (the same object again for the same identifier,
    // refreshed from event), or none when the plug-in does not present its class.
    virtual std::shared_ptr<QzDecoratedEvent> decoratedEventFromQzEvent(const std::shared_ptr<QzEvent>& event) = 0;
    // The decorated event made earlier for that identifier, or none.
    virtual std::shared_ptr<QzDecoratedEvent> decoratedEventForEventID(std::string_view eventID) = 0;
};
