// Page: one step of the wizard: its titles, its view, and a completion told with a status.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// Description keys of "stepControllerDescriptions" entries in the application's Info.plist.
inline constexpr std::string_view kStepControllerDescriptionsKey = "stepControllerDescriptions";
inline constexpr std::string_view kPageClassNameKey = "class-name";
inline constexpr std::string_view kPageTitleKey = "page-title";
inline constexpr std::string_view kPageShortTitleKey = "page-short-title";
inline constexpr std::string_view kPageNextButtonTitleKey = "page-next-button-title";
inline constexpr std::string_view kPageRTFFileNameKey = "rtf-file-name";
inline constexpr std::string_view kDefaultStringTable = "Localizable";

// Contract:
// - Main thread only. A page is made by pageWithDescription from a registered class name;
//   its view is built there, and a page whose view does not load is not made.
// - startPageWithCompletion keeps one completion; completePageWithStatus calls it once and
//   drops it (1 next, 0 or -1 back, others nothing: the wizard decides).
// - Owners observe the page's derived values through setChangeHandler.
// - The view belongs to the page until a container adopts it; either way it is deleted once.
class Page : public platform::Object {
public:
    using Completion = std::function<void(std::int64_t status)>;

    ~Page() override;

    // Makes the page class named className for the description; empty when the class is
    // unknown, no Page, or its view does not load.
    [[nodiscard]] static std::shared_ptr<Page> pageWithDescription(std::string_view className,
                                                                   const platform::Dictionary& description,
                                                                   std::shared_ptr<platform::Bundle> mainBundle);

    // The titles as translated from the description's keys (default table; the key when missing).
    const QString& nextButtonTitle() const { return nextButtonTitle_; }
    const QString& pageTitle() const { return pageTitle_; }
    const QString& pageShortTitle() const { return pageShortTitle_; }
    virtual bool isNextButtonEnabled() const { return true; }
    virtual bool canQuitApplication() const { return true; }

    QWidget* view() const { return view_; }

    void startPageWithCompletion(Completion completion);
    void completePageWithStatus(std::int64_t status);
    // The Next button's action: completes with 1.
    virtual void onNextButton();
    bool hasPendingCompletion() const { return bool(completion_); }

    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    // The translation of key in the main bundle's default table (the key itself when missing).
    QString localized(std::string_view key) const;
    const std::shared_ptr<platform::Bundle>& mainBundle() const { return mainBundle_; }

protected:
    Page() = default;
    // initWithDescription: keeps the titles and builds the view; false when it does not load.
    virtual bool initWithDescription(const platform::Dictionary& description);
    virtual QWidget* loadView() = 0;
    virtual void pageStarted() {}
    virtual void pageCompleted() {}
    void notifyChanged() {
        if (changed_) changed_();
    }

private:
    QString nextButtonTitle_, pageTitle_, pageShortTitle_;
    Completion completion_;
    QPointer<QWidget> view_;
    std::shared_ptr<platform::Bundle> mainBundle_;
    std::function<void()> changed_;
};
