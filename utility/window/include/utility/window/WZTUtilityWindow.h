// WZTUtilityWindow: the utility's main window: the Option-key unhide sequence, one outside
// event handler, and a switch that keeps it from being ordered to front.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <QMainWindow>

#include "utility/search/WZTSearchProtocols.h"  // WZTNonStandardEventHandlerProtocol

class WZTUtilityWindowController;

// Contract:
// - Main thread only. Events reach the handler first through an event filter on the window
//   and everything in it.
// - The unhide sequence: a key press with Alt as the only one of Shift, Control, Alt and Meta
//   appends its text; a press 3.0 s or more (by event timestamps) after the sequence began
//   starts it anew; any other press or modifier change drops it. Each change is handed to the
//   sequence handler (the tasks host's unhideTaskWithSequence).
class WZTUtilityWindow : public QMainWindow {
public:
    static constexpr double kUnhideSequenceTimeout = 3.0;  // seconds

    explicit WZTUtilityWindow(WZTUtilityWindowController* controller = nullptr);
    ~WZTUtilityWindow() override;

    WZTUtilityWindowController* windowController() const { return controller_; }

    void setPreventOrderToFront(bool prevent) { preventOrderToFront_ = prevent; }
    bool preventOrderToFront() const { return preventOrderToFront_; }
    // Raises and activates unless preventOrderToFront.
    void orderFront();

    // Not owned; the owner clears it.
    void setEventHandler(WZTNonStandardEventHandlerProtocol* handler) { eventHandler_ = handler; }
    WZTNonStandardEventHandlerProtocol* eventHandler() const { return eventHandler_; }

    void setUnhideSequenceHandler(std::function<void(const std::string& sequence)> handler) {
        unhideHandler_ = std::move(handler);
    }
    const std::string& unhideSequence() const { return unhideSequence_; }

    // Called when the window becomes key (active) and when it resigns.
    void setKeyHandlers(std::function<void()> becameKey, std::function<void()> resignedKey) {
        becameKey_ = std::move(becameKey);
        resignedKey_ = std::move(resignedKey);
    }

    // The window refuses to close and asks this instead (the postponed close); null: closes.
    void setShouldCloseHandler(std::function<bool()> handler) { shouldClose_ = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void keyPressed(QKeyEvent* event);

    WZTUtilityWindowController* controller_;
    bool preventOrderToFront_ = false;
    WZTNonStandardEventHandlerProtocol* eventHandler_ = nullptr;
    std::function<void(const std::string&)> unhideHandler_;
    std::function<bool()> shouldClose_;
    std::function<void()> becameKey_, resignedKey_;
    std::string unhideSequence_;
    unsigned long unhideSequenceBegin_ = 0;  // event timestamp (ms) of the first press
    std::pair<const QEvent*, unsigned long> lastKeyEvent_{nullptr, 0};  // the key press seen last
};
