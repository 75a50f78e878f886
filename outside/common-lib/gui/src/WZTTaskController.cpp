#include "common-lib/WZTTaskController.h"

#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTInfo.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTTransport.h"
#include "common-lib/WZTXMLConfigInfoProvider.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"

namespace {

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::shared_ptr<WZTInfo> WZTConfigForBundle(const std::shared_ptr<platform::Bundle>& bundle,
                                            const std::shared_ptr<WZTTransport>& connection) {
    if (!bundle || !connection) return nullptr;
    const platform::Value name = bundle->objectForInfoDictionaryKey(kWZTConfigDataBaseInfoKey);
    if (!name.isString() || !isPlainName(*name.string())) return nullptr;
    const std::string path = bundle->resourcePath(*name.string(), "cdb");
    if (path.empty()) return nullptr;
    return WZTXMLConfigInfoProvider::configForDataBasePath(path, connection->modelName(), connection->connectionType());
}

WZTTaskController::WZTTaskController() = default;

WZTTaskController::~WZTTaskController() {
    if (progress_) delete progress_.data();
    if (view_ && !view_->parent()) delete view_.data();
}

std::shared_ptr<WZTTaskController> WZTTaskController::allocWithClass(const platform::ClassRef& cls) {
    if (!cls) return nullptr;
    auto task = std::dynamic_pointer_cast<WZTTaskController>(cls->make());
    if (task) task->class_ = cls;
    return task;
}

std::shared_ptr<WZTTaskController> WZTTaskController::taskWithClassName(std::string_view className,
                                                                        std::shared_ptr<WZTTransport> connection) {
    auto task = allocWithClass(platform::ClassRegistry::shared().classNamed(className));
    if (!task || !task->initWithPrinterConnection(std::move(connection))) return nullptr;
    return task;
}

bool WZTTaskController::initWithPrinterConnection(std::shared_ptr<WZTTransport> connection) {
    connection_ = std::move(connection);
    initialized_ = true;
    return true;
}

std::shared_ptr<WZTTaskController> WZTTaskController::newInstance() const { return allocWithClass(class_); }

std::shared_ptr<platform::Bundle> WZTTaskController::taskBundle() const { return class_ ? class_->bundle : nullptr; }

std::shared_ptr<WZTInfo> WZTTaskController::taskInfoConfig() {
    if (!configRead_ && connection_) {
        configRead_ = true;
        config_ = WZTConfigForBundle(taskBundle(), connection_);
    }
    return config_;
}

QWidget* WZTTaskController::taskView() {
    if (!view_) view_ = new QWidget;
    return view_;
}

void WZTTaskController::apply(const void*, std::function<void(bool, QWidget*)> callback) {
    if (callback) callback(true, view_ ? view_->window() : nullptr);
}

void WZTTaskController::getApplicabilityForAssistantController(const std::shared_ptr<WZTAssistantController>&,
                                                               std::function<void(double)>,
                                                               std::function<void(bool)> replyHandler) {
    if (replyHandler) replyHandler(isApplicable());
}

void WZTTaskController::joinAssistantWithController(const std::shared_ptr<WZTAssistantController>& assistant,
                                                    CompletionHandler completionHandler) {
    assistant_ = assistant;
    if (completionHandler) completionHandler(true);
}

void WZTTaskController::leaveAssistant() { assistant_.reset(); }

std::vector<std::shared_ptr<WZTTaskController>> WZTTaskController::allSubtaskControllersForAssistantWithController(
    const std::shared_ptr<WZTAssistantController>&) {
    return {shared_from_this()};
}

void WZTTaskController::startIndeterminateProgressWithTitle(const QString& title, bool withCancelButton,
                                                            ReturnCodeHandler didEnd) {
    if (progress_) {
        if (auto* label = progress_->findChild<QLabel*>("title")) label->setText(title);
        return;
    }
    QWidget* window = view_ ? view_->window() : nullptr;
    if (!window) return;
    auto* sheet = new QDialog(window);
    sheet->setObjectName("WZTProgressSheet");
    auto* layout = new QVBoxLayout(sheet);
    auto* label = new QLabel(title, sheet);
    label->setObjectName("title");
    auto* bar = new QProgressBar(sheet);
    bar->setRange(0, 0);
    bar->setMinimumWidth(300);
    layout->addWidget(label);
    layout->addWidget(bar);
    if (withCancelButton) {
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* cancel = new QPushButton(
            QString::fromStdString(com_orvane_ch_localizedStringForKey(kWZTCancelButtonTitle, "Cancel")), sheet);
        cancel->setObjectName("cancel");
        row->addWidget(cancel);
        layout->addLayout(row);
        QObject::connect(cancel, &QPushButton::clicked, sheet,
                         [sheet] { sheet->done(kWZTProgressCancelledReturnCode); });
    }
    progress_ = sheet;
    progressDidEnd_ = std::move(didEnd);
    const bool shown = platform::gui::SheetHost::forWindow(window)->beginSheet(sheet, [this, sheet](int code) {
        // Cancel finishes the dialog with 1; the host reports the dialog's own result.
        ReturnCodeHandler handler = std::move(progressDidEnd_);
        progressDidEnd_ = nullptr;
        if (progress_ == sheet) progress_ = nullptr;
        sheet->deleteLater();
        if (handler) handler(code);
    });
    if (!shown) {
        progress_ = nullptr;
        progressDidEnd_ = nullptr;
        delete sheet;
    }
}

void WZTTaskController::stopIndeterminateProgress() {
    if (!progress_) return;
    QWidget* window = progress_->parentWidget();
    auto* host = platform::gui::SheetHost::forWindow(window);
    if (host && host->attachedSheet() == progress_) host->endSheet(0);
}

bool WZTTaskController::isProgressShown() const { return progress_ != nullptr; }

QDialog* WZTTaskController::progressSheet() const { return progress_; }

bool WZTTaskController::beginAlert(std::unique_ptr<platform::gui::Alert> alert, ReturnCodeHandler completionHandler) {
    if (!alert || alert_) return false;
    QWidget* window = view_ ? view_->window() : nullptr;
    if (!window || !window->isVisible()) {
        const int code = alert->runModal();
        if (completionHandler) completionHandler(code);
        return true;
    }
    alert_ = std::move(alert);
    const bool shown = alert_->beginSheetModalForWindow(window, [this, completionHandler](int code) {
        // The alert goes after its handler has returned.
        platform::gui::Alert* ended = alert_.release();
        if (completionHandler) completionHandler(code);
        QTimer::singleShot(0, [ended] { delete ended; });
    });
    if (!shown) alert_.reset();
    return shown;
}

namespace {

QString truncated(const QWidget* field, const QString& text, bool truncate) {
    if (!truncate) return text;
    const int width = field->contentsRect().width();
    return QFontMetrics(field->font()).elidedText(text, Qt::ElideMiddle, width);
}

}  // namespace

void WZTTaskController::textField(QLabel* field, const QString& text, bool truncate) {
    if (!field) return;
    const QString shown = truncated(field, text, truncate);
    field->setText(shown);
    field->setToolTip(shown == text ? QString() : text);
}

void WZTTaskController::textField(QLineEdit* field, const QString& text, bool truncate) {
    if (!field) return;
    const QString shown = truncated(field, text, truncate);
    field->setText(shown);
    field->setToolTip(shown == text ? QString() : text);
}

void WZTTaskController::updateWindowWithTitleIfNeeded() {
    if (!view_) return;
    QWidget* window = view_->window();
    const QString title = QString::fromStdString(taskName()).remove(QStringLiteral("-\n")).replace('\n', ' ');
    if (window && window->windowTitle() != title) window->setWindowTitle(title);
}

PLATFORM_REGISTER_CLASS(WZTTaskController, "");
