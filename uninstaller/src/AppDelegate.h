// AppDelegate: the wizard's window: a column of steps, the current page and a Next button.
#pragma once

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Page.h"

// The window; it asks before it closes.
class WizardWindow : public QWidget {
public:
    std::function<bool()> shouldClose;  // windowShouldClose:

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Contract:
// - Main thread only. Pages come from the main bundle's Info.plist "stepControllerDescriptions"
//   (classes by name; unknown classes and pages whose view does not load are left out).
// - A page's completion moves on: 1 to the next page (on the last one the application ends),
//   0 or -1 back (on the first one the application ends), any other status nothing.
// - The window refuses to close while the current page says the application may not quit.
class AppDelegate {
public:
    explicit AppDelegate(std::shared_ptr<platform::Bundle> mainBundle);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Builds the pages on first use; later calls answer the same list.
    const std::vector<std::shared_ptr<Page>>& pageControllers();
    // awakeFromNib: builds the window, one disabled step per page, then shows page 0.
    void awakeFromNib();
    void switchToControllerAtIndex(std::size_t index);
    void currentPageControllerCompleteWithStatus(std::int64_t status);
    void onNextButton();
    bool windowShouldClose() const { return canQuitApplication(); }

    std::shared_ptr<Page> currentPage() const;
    std::size_t currentPageIndex() const { return currentPageIndex_; }
    QString nextButtonTitle() const;
    bool nextButtonEnabled() const;
    bool canQuitApplication() const;
    QString pageTitle() const;

    WizardWindow* window() const { return window_; }
    QListWidget* stepsMatrix() const { return stepsMatrix_; }
    QPushButton* nextButton() const { return nextButton_; }
    QLabel* stepTitle() const { return stepTitle_; }
    // What ends the application (QCoreApplication::quit unless replaced).
    void setTerminator(std::function<void()> terminate) { terminate_ = std::move(terminate); }
    // Called with each page as it is made, before it starts (the program sets its options).
    void setPageConfigurator(std::function<void(Page&)> configure) { configure_ = std::move(configure); }

private:
    void refreshBindings();
    void terminate();

    std::shared_ptr<platform::Bundle> mainBundle_;
    QPointer<WizardWindow> window_;
    QPointer<QWidget> containerView_;
    QPointer<QListWidget> stepsMatrix_;
    QPointer<QLabel> stepTitle_;
    QPointer<QPushButton> nextButton_;
    std::vector<std::shared_ptr<Page>> pageControllers_;
    bool pagesBuilt_ = false;
    std::size_t currentPageIndex_ = 0;
    std::function<void()> terminate_;
    std::function<void(Page&)> configure_;
};
