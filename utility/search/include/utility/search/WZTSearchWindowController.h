// WZTSearchWindowController: the small search sheet shown while the toolbar's field cannot be
// used: a text field with Search and Cancel.
#pragma once

#include <string>

#include <QPointer>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class WZTSearchWindowController;

class WZTSearchWindowDelegate {
public:
    virtual ~WZTSearchWindowDelegate() = default;
    // searchWindowController:didEndWithCode:
    virtual void searchWindowController(WZTSearchWindowController& controller, int code) = 0;
};

// Main thread. The controller owns its window ("SearchWindow") until it is a sheet of a
// window, which then owns it; the delegate is not owned.
class WZTSearchWindowController {
public:
    static constexpr int kClosedCode = 1;
    static constexpr int kCancelCode = 2;
    static constexpr int kSearchCode = 3;

    WZTSearchWindowController();
    ~WZTSearchWindowController();
    WZTSearchWindowController(const WZTSearchWindowController&) = delete;
    WZTSearchWindowController& operator=(const WZTSearchWindowController&) = delete;

    WZTSearchWindowDelegate* delegate() const { return delegate_; }
    void setDelegate(WZTSearchWindowDelegate* delegate) { delegate_ = delegate; }

    QDialog* window();
    void showWindow();
    // Begins the sheet on window; nothing when it is up, window has a sheet, or window is null.
    void showWindowModalForWindow(QWidget* window);
    void closeWindow() { closeWithCode(kClosedCode); }
    void search() { closeWithCode(kSearchCode); }
    void cancel() { closeWithCode(kCancelCode); }
    std::string searchString() const;
    void setSearchString(const std::string& string);

    QPushButton* searchButton() { window(); return searchButton_; }
    QPushButton* cancelButton() { window(); return cancelButton_; }

private:
    void closeWithCode(int code);
    void ended(int code);

    QPointer<QDialog> window_;
    QLabel* title_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QWidget* buttons_ = nullptr;
    WZTSearchWindowDelegate* delegate_ = nullptr;
    bool asSheet_ = false;
    bool ending_ = false;
};
