/*
 * Creates pages by class name and carries the completion from start to finish. pageWithDescription
 * makes the object, gives it the bundle and runs initWithDescription, which translates the titles
 * and has the subclass build its view.
 */
#include "Page.h"

#include "platform/foundation/ClassRegistry.h"

Page::~Page() { delete view_.data(); }

std::shared_ptr<Page> Page::pageWithDescription(std::string_view className, const platform::Dictionary& description,
                                                std::shared_ptr<platform::Bundle> mainBundle) {
    auto page = platform::ClassRegistry::shared().make<Page>(className);
    if (!page) return nullptr;
    // Must precede initWithDescription, since localized returns empty text without a bundle.
    page->mainBundle_ = std::move(mainBundle);
    if (!page->initWithDescription(description)) return nullptr;
    return page;
}

QString Page::localized(std::string_view key) const {
    if (key.empty() || !mainBundle_) return {};
    const std::string text = mainBundle_->localizedString(key, kDefaultStringTable);
    return QString::fromStdString(text);
}

bool Page::initWithDescription(const platform::Dictionary& description) {
    const auto keyOf = [&](std::string_view key) {
        const platform::Value* v = description.find(key);
        // A missing key becomes an empty string, which localized turns into an empty title.
        return v ? v->stringOr() : std::string();
    };
    nextButtonTitle_ = localized(keyOf(kPageNextButtonTitleKey));
    pageTitle_ = localized(keyOf(kPageTitleKey));
    pageShortTitle_ = localized(keyOf(kPageShortTitleKey));
    view_ = loadView();
    return view_ != nullptr;
}

void Page::startPageWithCompletion(Completion completion) {
    completion_ = std::move(completion);
    pageStarted();
}

void Page::completePageWithStatus(std::int64_t status) {
    pageCompleted();
    if (!completion_) return;
    // Emptied before the call, so the callback may start this page again without its new
    // completion being wiped afterwards.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    completion(status);
}

void Page::onNextButton() { completePageWithStatus(1); }
