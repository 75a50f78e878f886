// WZTSmartGroupWindowController: the smart group editor, the window in which the user
// makes a new smart group or changes one (name, match style, rule rows).
#pragma once

#include <memory>
#include <string>

#include <QPointer>

#include "common-lib/WZTDeviceSelectionWindowControllerProtocol.h"
#include "platform/foundation/NotificationCenter.h"
#include "utility/smartgroups/WZTSmartGroup.h"

class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;
class WZTSmartGroupRulesView;

// Contract:
// - Main thread only. Made once by its caller and reused: each use is updateWithSmartGroup
//   (and setRepresentedObject), then showWindow or showWindowModalForWindow.
// - The editor works on copies of the group's rules and never writes to the smart groups
//   manager: on OK it posts kWZTSmartGroupWindowDidFinishNotification (sender: the editor,
//   synchronously on the default centre) before the window closes; the observer then reads
//   smartGroupName, smartGroupRules, matchStyle and representedObject. Cancel posts nothing.
// - OK is enabled exactly when every rule can be applied, the name field is not blank and,
//   for an existing group, the name, the match style or the rules differ from it.
// - The window grows with its rows (top edge in place) up to the primary screen's available
//   height; beyond it the rows scroll. Frames of the design (bottom-left) are converted to
//   Qt's top-left coordinates.
// - The editor observes the three rule notices of any sender for as long as it lives; a
//   notice about a rule that is not its own changes nothing.
// - The window is the editor's; as a sheet it is lent to the parent window and taken back
//   when the sheet ends. If the parent destroys it meanwhile, the editor's calls do nothing.
class WZTSmartGroupWindowController final : public WZTDeviceSelectionWindowControllerProtocol {
public:
    static constexpr int kMaximumNameLength = 256;  // characters of the name field

    WZTSmartGroupWindowController();
    ~WZTSmartGroupWindowController() override;
    WZTSmartGroupWindowController(const WZTSmartGroupWindowController&) = delete;
    WZTSmartGroupWindowController& operator=(const WZTSmartGroupWindowController&) = delete;

    // Prepares the window for changing group, or for a new group when null.
    void updateWithSmartGroup(const std::shared_ptr<WZTSmartGroup>& group);
    // Handed back unchanged; the group being edited, or null for a new one.
    void setRepresentedObject(std::shared_ptr<WZTSmartGroup> object) { representedObject_ = std::move(object); }
    const std::shared_ptr<WZTSmartGroup>& representedObject() const { return representedObject_; }

    // The name with white space and line ends trimmed from both ends.
    std::string smartGroupName() const;
    void setSmartGroupName(std::string name) { name_ = std::move(name); }
    // A new array holding the editor's rule objects.
    WZTSmartGroupRules smartGroupRules() const { return rules_; }
    long long matchStyle() const { return matchStyle_; }
    // The group being changed, or null for a new one.
    const std::shared_ptr<WZTSmartGroup>& smartGroupToEdit() const { return groupToEdit_; }

    // Runs the window application-modal; returns when it has closed. Already up: raised.
    void showWindow() override;
    // Begins a window-modal sheet on window; nothing when window is null or has a sheet.
    void showWindowModalForWindow(QWidget* window);
    // Ends like OK, without the notification.
    void closeWindow();

    // The controls' actions.
    void ok();
    void cancel();
    void changeMatchRules();
    void changeSmartGroupName();

    // The rule notices.
    void insertSmartGroupRule(const platform::Notification& notification);
    void removeSmartGroupRule(const platform::Notification& notification);
    void smartGroupRuleValueDidChange(const platform::Notification& notification);

    QDialog* window() const { return window_.data(); }
    QLineEdit* nameField() const { return nameField_; }
    QComboBox* matchPopUp() const { return matchPopUp_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    WZTSmartGroupRulesView* rulesView() const { return rulesView_; }
    QScrollArea* scrollView() const { return scrollView_; }

private:
    class Window;

    void drawGroup();
    void adjustWindowFrame();
    void layoutControls();
    void recalculateKeyViewLoop();
    void validateOK();
    bool rulesCanBeApplied() const;
    void end(int returnCode);

    QPointer<QDialog> window_;
    QComboBox* matchPopUp_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* okButton_ = nullptr;
    WZTSmartGroupRulesView* rulesView_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    WZTSmartGroupRules rules_;  // the working copies, shared with the rules view and rows
    std::string name_;          // as last taken from the name field
    long long matchStyle_ = kWZTSmartGroupMatchAll;
    std::shared_ptr<WZTSmartGroup> groupToEdit_;
    std::shared_ptr<WZTSmartGroup> representedObject_;
    // Declared last, so they go first: no notice reaches a half-destroyed editor.
    platform::NotificationCenter::Observer insertObserver_;
    platform::NotificationCenter::Observer removeObserver_;
    platform::NotificationCenter::Observer changeObserver_;
};
