/*
 * Supplies the base behaviour of task controllers: creation from a registered class, lookup of the
 * configuration, and progress and alert sheets on the window that holds the view. allocWithClass
 * records the class in the new object, and taskBundle, newInstance and taskInfoConfig depend on
 * that record. One progress panel and one alert sheet can be up at a time, and each is deleted on
 * a later event-loop pass once it has ended. The assistant and apply methods are simple defaults
 * that answer at once.
 */
#include "common-lib/WZTTaskController.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTInfo.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTProgressPanel.h"
#include "common-lib/WZTTransport.h"
#include "common-lib/WZTXMLConfigInfoProvider.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"

namespace {

// Refusing slashes and the dot names keeps a name read from a bundle's information to a single
// path component.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

// Returns null if the bundle, the connection, a plain database name or the "cdb" resource is
// missing. Otherwise the model name and connection type select the configuration within that
// database.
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
    // A sheet still up ends now; its handler must find nothing left to call or delete.
    progressDidEnd_ = nullptr;
    // release() empties progress_ before the panel is destroyed, so a sheet callback that runs
    // during the deletion finds a null pointer and has nothing to delete twice.
    delete progress_.release();
    if (view_ && !view_->parent()) delete view_.data();
}

std::shared_ptr<WZTTaskController> WZTTaskController::allocWithClass(const platform::ClassRef& cls) {
    if (!cls) return nullptr;
    auto task = std::dynamic_pointer_cast<WZTTaskController>(cls->make());
    // The class is recorded after construction, so a constructor can't rely on taskBundle().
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

// The new object still needs initWithPrinterConnection. Null comes back if this controller has no
// recorded class.
std::shared_ptr<WZTTaskController> WZTTaskController::newInstance() const { return allocWithClass(class_); }

std::shared_ptr<platform::Bundle> WZTTaskController::taskBundle() const { return class_ ? class_->bundle : nullptr; }

std::shared_ptr<WZTInfo> WZTTaskController::taskInfoConfig() {
    // The first lookup made with a connection is remembered even when it finds nothing. A call
    // made before there is a connection isn't remembered, so a later one can still read the
    // configuration.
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
    // There is nothing to apply here, so success is reported at once. The window is null if the
    // view was never requested.
    if (callback) callback(true, view_ ? view_->window() : nullptr);
}

void WZTTaskController::getApplicabilityForAssistantController(
    const std::shared_ptr<WZTAssistantController>&, std::function<void(double)>,
    std::function<void(const std::optional<std::string>&)> replyHandler) {
    if (replyHandler) replyHandler(std::nullopt);
}

void WZTTaskController::joinAssistantWithController(const std::shared_ptr<WZTAssistantController>& assistant,
                                                    CompletionHandler completionHandler) {
    assistant_ = assistant;
    if (completionHandler) completionHandler(true);
}

void WZTTaskController::leaveAssistant() { assistant_.reset(); }

std::vector<std::shared_ptr<WZTTaskController>> WZTTaskController::allSubtaskControllersForAssistantWithController(
    const std::shared_ptr<WZTAssistantController>&) {
    // shared_from_this() requires that the controller is already owned by a shared_ptr.
    return {shared_from_this()};
}

void WZTTaskController::startIndeterminateProgressWithTitle(const QString& title, bool withCancelButton,
                                                            ReturnCodeHandler didEnd) {
    // While a panel is up only its title changes; the button choice and the handler of the new
    // call are not used.
    if (progress_) {
        progress_->setTitle(title);
        return;
    }
    QWidget* window = view_ ? view_->window() : nullptr;
    // Without a view there is no window to attach to, so nothing is shown and didEnd isn't called.
    if (!window) return;
    auto panel = std::make_unique<WZTProgressPanel>(title);
    if (withCancelButton)
        panel->setButtonTitle(
            QString::fromStdString(com_orvane_ch_localizedStringForKey(kWZTCancelButtonTitle, "Cancel")));
    progress_ = std::move(panel);
    // The handler is kept in a member rather than captured, which lets the destructor clear it.
    progressDidEnd_ = std::move(didEnd);
    const bool shown = progress_->beginSheetModalForWindow(window, [this](int code) {
        // The handler is moved out and the panel released before the call, so the handler sees no
        // progress shown and may start a new one.
        ReturnCodeHandler handler = std::move(progressDidEnd_);
        progressDidEnd_ = nullptr;
        // The panel goes after the sheet host has finished with it.
        QTimer::singleShot(0, [ended = progress_.release()] { delete ended; });
        if (handler) handler(code);
    });
    if (!shown) {
        progress_.reset();
        progressDidEnd_ = nullptr;
    }
}

void WZTTaskController::stopIndeterminateProgress() {
    // progress_ is left alone here; the sheet's end callback releases it.
    if (progress_) progress_->endSheet(0);
}

bool WZTTaskController::isProgressShown() const { return progress_ != nullptr; }

QDialog* WZTTaskController::progressSheet() const { return progress_ ? progress_->panel() : nullptr; }

bool WZTTaskController::beginAlert(std::unique_ptr<platform::gui::Alert> alert, ReturnCodeHandler completionHandler) {
    if (!alert || alert_) return false;
    QWidget* window = view_ ? view_->window() : nullptr;
    // With no visible window the alert runs modally, so the handler has been called before this
    // method returns. With a sheet the handler comes later.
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
    // Shortening in the middle keeps both ends readable. It uses the field's width at this moment,
    // so a later resize doesn't change the text.
    return QFontMetrics(field->font()).elidedText(text, Qt::ElideMiddle, width);
}

}  // namespace

void WZTTaskController::textField(QLabel* field, const QString& text, bool truncate) {
    if (!field) return;
    const QString shown = truncated(field, text, truncate);
    field->setText(shown);
    // The tooltip holds the full text only if the field shows a shortened one, and an old tooltip
    // is removed otherwise.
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
    // Hyphenated line breaks are joined before the others become spaces, so "Net-\nwork\nsetup"
    // gives "Network setup". In the reverse order "Net- work" would remain.
    const QString title = QString::fromStdString(taskName()).remove(QStringLiteral("-\n")).replace('\n', ' ');
    if (window && window->windowTitle() != title) window->setWindowTitle(title);
}

PLATFORM_REGISTER_CLASS(WZTTaskController, "");
