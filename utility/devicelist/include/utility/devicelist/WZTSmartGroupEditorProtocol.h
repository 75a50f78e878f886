// WZTSmartGroupEditorProtocol: what the device list's UI services ask of the smart group editor
// window (the window, WZTSmartGroupWindowController, serves it through a small adapter), and
// how another editor is plugged in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "utility/smartgroups/WZTSmartGroup.h"

// Contract:
// - Main thread. The UI services make one editor on first use and reuse it: each use is
//   updateWithSmartGroup (nil: a new group), setRepresentedObject, then showWindow, which runs
//   the window application-modal and returns when it has closed.
// - When the user confirms, the editor calls postDidFinish() (before it closes): that posts
//   kWZTSmartGroupWindowDidFinishNotification on the default centre with this interface's
//   address as the sender, which is what the UI services observe. It then answers
//   smartGroupName (trimmed), smartGroupRules (its own copies), matchStyle and
//   representedObject (handed back unchanged) until the next updateWithSmartGroup.
// - closeWindow ends a running window like OK without the notification.
class WZTSmartGroupEditorProtocol {
public:
    virtual ~WZTSmartGroupEditorProtocol();

    virtual void updateWithSmartGroup(const std::shared_ptr<WZTSmartGroup>& group) = 0;
    virtual void setRepresentedObject(std::shared_ptr<WZTSmartGroup> object) = 0;
    virtual std::shared_ptr<WZTSmartGroup> representedObject() const = 0;
    virtual std::string smartGroupName() const = 0;
    virtual WZTSmartGroupRules smartGroupRules() const = 0;
    virtual long long matchStyle() const = 0;
    virtual void showWindow() = 0;
    virtual void closeWindow() = 0;

    // Posts kWZTSmartGroupWindowDidFinishNotification as the contract says.
    void postDidFinish();
    // The sender identity of that notification.
    const void* notificationSender() const { return static_cast<const WZTSmartGroupEditorProtocol*>(this); }
};

// Makes the editor; an empty answer means there is none (the smart group commands then do
// nothing).
using WZTSmartGroupEditorFactory = std::function<std::shared_ptr<WZTSmartGroupEditorProtocol>()>;

// The process's editor factory: by default the smart group editor window (in a process with a
// QApplication; none elsewhere); a program or test may replace it. Main thread.
void WZTSetSmartGroupEditorFactory(WZTSmartGroupEditorFactory factory);
const WZTSmartGroupEditorFactory& WZTSmartGroupEditorFactoryForProcess();
