/*
 * Builds the wizard window and walks through its pages. awakeFromNib creates the widgets, collects
 * the pages through pageControllers and shows page 0. switchToControllerAtIndex puts a page's view
 * into the container and starts the page; its completion returns through the event loop to
 * currentPageControllerCompleteWithStatus, which picks the next page, the previous one or the end.
 * currentPageIndex_ is the state behind the title, the button and the permission to close;
 * refreshBindings copies title and button state into the widgets.
 */
#include "AppDelegate.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Journal.h"

void WizardWindow::closeEvent(QCloseEvent* event) {
    if (shouldClose && !shouldClose()) event->ignore();
    else event->accept();
}

AppDelegate::AppDelegate(std::shared_ptr<platform::Bundle> mainBundle) : mainBundle_(std::move(mainBundle)) {}

// The change handlers capture this, and a page is shared and may outlive the delegate, so they are
// cleared first. Deleting the window also deletes the page view it holds at that moment; the
// page's QPointer then turns null, so the page does not delete it again.
AppDelegate::~AppDelegate() {
    for (auto& page : pageControllers_) page->setChangeHandler(nullptr);
    delete window_.data();
}

const std::vector<std::shared_ptr<Page>>& AppDelegate::pageControllers() {
    if (pagesBuilt_) return pageControllers_;
    // Set before the work, so a missing or malformed list also counts as built and is not read
    // again. The configurator must therefore be set before the first call.
    pagesBuilt_ = true;
    const platform::Value descriptions =
        mainBundle_ ? mainBundle_->objectForInfoDictionaryKey(kStepControllerDescriptionsKey) : platform::Value();
    if (!descriptions.array()) return pageControllers_;
    for (const platform::Value& entry : *descriptions.array()) {
        if (!entry.dictionary()) continue;
        const std::string className = entry[kPageClassNameKey].stringOr();
        auto page = Page::pageWithDescription(className, *entry.dictionary(), mainBundle_);
        if (!page) {
            journal::log(QStringLiteral("Page class %1 left out").arg(QString::fromStdString(className)));
            continue;
        }
        // Configured before the change handler is set, so changes made here do not reach
        // refreshBindings.
        if (configure_) configure_(*page);
        page->setChangeHandler([this] { refreshBindings(); });
        pageControllers_.push_back(std::move(page));
    }
    return pageControllers_;
}

void AppDelegate::awakeFromNib() {
    window_ = new WizardWindow;
    window_->setObjectName(QStringLiteral("UninstallerWindow"));
    window_->shouldClose = [this] { return windowShouldClose(); };
    auto* outer = new QHBoxLayout(window_);
    stepsMatrix_ = new QListWidget(window_);
    stepsMatrix_->setSelectionMode(QAbstractItemView::NoSelection);
    stepsMatrix_->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(stepsMatrix_);
    auto* right = new QVBoxLayout;
    stepTitle_ = new QLabel(window_);
    QFont titleFont = stepTitle_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    stepTitle_->setFont(titleFont);
    right->addWidget(stepTitle_);
    containerView_ = new QWidget(window_);
    // switchToControllerAtIndex adds views through this layout, so it must exist before the first
    // switch.
    new QVBoxLayout(containerView_);
    containerView_->layout()->setContentsMargins(0, 0, 0, 0);
    right->addWidget(containerView_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    nextButton_ = new QPushButton(window_);
    nextButton_->setDefault(true);
    QObject::connect(nextButton_, &QPushButton::clicked, window_, [this] { onNextButton(); });
    buttons->addWidget(nextButton_);
    right->addLayout(buttons);
    outer->addLayout(right, 1);

    // One row per page: its short title, disabled, tagged with its index.
    const auto& pages = pageControllers();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto* item = new QListWidgetItem(pages[i]->pageShortTitle(), stepsMatrix_);
        item->setFlags(Qt::ItemIsUserCheckable);  // neither enabled nor selectable
        item->setCheckState(Qt::Unchecked);
        // The row keeps its page index, which switchToControllerAtIndex compares with the current
        // one.
        item->setData(Qt::UserRole, qulonglong(i));
    }
    const QFontMetrics metrics(stepsMatrix_->font());
    int width = metrics.horizontalAdvance(QStringLiteral("MMMMMMMM"));
    for (const auto& page : pages) width = std::max(width, metrics.horizontalAdvance(page->pageShortTitle()));
    stepsMatrix_->setFixedWidth(width + metrics.height() * 3);
    // Sized from the font: a line height of 16 gives 640 by 416.
    window_->resize(metrics.height() * 40, metrics.height() * 26);
    // The rows must exist by now, because the switch ticks them. With no pages, only the refresh
    // below runs and leaves an empty title and a disabled button.
    if (!pages.empty()) switchToControllerAtIndex(0);
    refreshBindings();
}

std::shared_ptr<Page> AppDelegate::currentPage() const {
    // Null when there are no pages; the accessors below then give empty texts, a disabled button
    // and permission to quit.
    return currentPageIndex_ < pageControllers_.size() ? pageControllers_[currentPageIndex_] : nullptr;
}

QString AppDelegate::nextButtonTitle() const { return currentPage() ? currentPage()->nextButtonTitle() : QString(); }
bool AppDelegate::nextButtonEnabled() const { return currentPage() && currentPage()->isNextButtonEnabled(); }
bool AppDelegate::canQuitApplication() const { return !currentPage() || currentPage()->canQuitApplication(); }
QString AppDelegate::pageTitle() const { return currentPage() ? currentPage()->pageTitle() : QString(); }

void AppDelegate::refreshBindings() {
    if (stepTitle_) stepTitle_->setText(pageTitle());
    if (nextButton_) {
        nextButton_->setText(nextButtonTitle());
        nextButton_->setEnabled(nextButtonEnabled());
    }
}

void AppDelegate::switchToControllerAtIndex(std::size_t index) {
    if (index >= pageControllers_.size() || !containerView_) return;
    // Views are detached, not deleted, so going back can show the same view again; without a
    // parent, a view is deleted by its page. Only direct children are taken, which keeps the
    // widgets inside a page's view in place.
    for (QWidget* child : containerView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        containerView_->layout()->removeWidget(child);
        child->hide();
        child->setParent(nullptr);
    }
    // Set before the refresh and the start, so whatever asks for currentPage from here on gets the
    // new page.
    currentPageIndex_ = index;
    const auto page = pageControllers_[index];
    page->view()->setParent(containerView_);
    containerView_->layout()->addWidget(page->view());
    page->view()->show();
    for (int row = 0; row < stepsMatrix_->count(); ++row) {
        QListWidgetItem* item = stepsMatrix_->item(row);
        // Ticks the steps up to and including the current one: index 1 of three pages gives
        // ticked, ticked, unticked. Going back clears the later ticks.
        item->setCheckState(item->data(Qt::UserRole).toULongLong() <= index ? Qt::Checked : Qt::Unchecked);
    }
    refreshBindings();
    page->startPageWithCompletion([this](std::int64_t status) {
        // Deferred: the page finishes its own call before the wizard moves on.
        QMetaObject::invokeMethod(window_, [this, status] { currentPageControllerCompleteWithStatus(status); },
                                  Qt::QueuedConnection);
    });
}

void AppDelegate::currentPageControllerCompleteWithStatus(std::int64_t status) {
    const std::size_t count = pageControllers_.size();
    if (status == 1) {
        // With three pages, status 1 at index 2 gives 3 >= 3 and ends the application.
        if (currentPageIndex_ + 1 >= count) return terminate();
        return switchToControllerAtIndex(currentPageIndex_ + 1);
    }
    if (status == 0 || status == -1) {
        // The index is unsigned, so 0 must be handled before the subtraction below, which would
        // wrap.
        if (currentPageIndex_ == 0) return terminate();
        return switchToControllerAtIndex(currentPageIndex_ - 1);
    }
}

void AppDelegate::onNextButton() {
    // Checked again here because this method is public and can be called without the button.
    if (auto page = currentPage(); page && page->isNextButtonEnabled()) page->onNextButton();
}

void AppDelegate::terminate() {
    if (terminate_) terminate_();
    else QCoreApplication::quit();
}
