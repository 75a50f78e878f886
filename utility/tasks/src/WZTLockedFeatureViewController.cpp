/*
 * Builds the page that stands for a locked feature and opens the web page on the device where it
 * can be unlocked. The view is made on first use, and its text and button depend on link_ at that
 * moment, so the link has to be in place before view() is first called. A click fetches the
 * printer connection from the window's services and hands it to go(). That either launches the
 * task for administrator-disabled features or builds a checked URL and passes it to the opener
 * shared by the whole process.
 */
#include "utility/tasks/WZTLockedFeatureViewController.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTGridBagLayout.h"
#include "common-lib/WZTTransport.h"
#include "platform/system/Workspace.h"
#include "utility/tasks/WZTLockedFeatureOpener.h"
#include "utility/tasks/WZTTasksConstants.h"
#include "utility/tasks/WZTTasksWindowServices.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

QString text(std::string_view key) { return QString::fromStdString(utility::localizedString(key)); }

std::function<bool(const std::string&)>& opener() {
    static std::function<bool(const std::string&)> open = [](const std::string& url) {
        return platform::system::Workspace::openURL(url);
    };
    return open;
}

// A closed padlock, drawn: the platform has no such stock image.
QPixmap padlock(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    // For 64 x 64, side is min(64, 48) = 48, so the body is 48 wide and 38.4 high with its corner
    // at x 8, y 25.6.
    const qreal side = std::min(w, h * 0.75);
    const QRectF body((w - side) / 2, h - side * 0.8, side, side * 0.8);
    QPen pen(QColor(90, 90, 90), side * 0.12);
    p.setPen(pen);
    // drawArc counts in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse.
    p.drawArc(QRectF(body.x() + side * 0.2, body.y() - side * 0.55, side * 0.6, side * 0.9), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 90));
    p.drawRoundedRect(body, side * 0.1, side * 0.1);
    return pixmap;
}

}  // namespace

// An empty function brings back the default, so go() can call the opener without testing it.
void WZTSetLockedFeatureURLOpener(std::function<bool(const std::string&)> open) {
    opener() = open ? std::move(open) : [](const std::string& url) { return platform::system::Workspace::openURL(url); };
}

WZTLockedFeatureViewController::WZTLockedFeatureViewController() = default;

// A parented view is left to its parent to delete; the null test covers a view that was never
// built.
WZTLockedFeatureViewController::~WZTLockedFeatureViewController() {
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* WZTLockedFeatureViewController::view() {
    if (!view_) {
        view_ = new QWidget;
        view_->setObjectName(QStringLiteral("WZTLockedFeatureView"));
        image_ = new QLabel(view_);
        title_ = new QLabel(view_);
        title_->setWordWrap(true);
        title_->setAlignment(Qt::AlignCenter);
        QFont bold = title_->font();
        bold.setBold(true);
        title_->setFont(bold);
        description_ = new QLabel(view_);
        description_->setWordWrap(true);
        description_->setAlignment(Qt::AlignCenter);
        goButton_ = new QPushButton(view_);
        // The services are looked up at each click, because the view has no window yet while it is
        // being built. Without services go() gets a null connection, logs and opens nothing.
        QObject::connect(goButton_, &QPushButton::clicked, view_, [this] {
            auto* services = WZTTasksWindowServices::forWidget(view_);
            go(services ? services->printerConnection() : nullptr);
        });
        image_->setFixedSize(64, 64);
        image_->setPixmap(padlock(image_->size()));
        // Has to come last: it places all the widgets and may delete the button.
        setupLayout();
    }
    return view_;
}

void WZTLockedFeatureViewController::setupLayout() {
    auto* layout = new WZTGridBagLayout(view_);
    WZTGridBagConstraints c;
    c.gridy = 0;
    c.weightx = 1.0;
    c.anchor = kWZTGridBagAnchorCenter;
    c.fill = kWZTGridBagFillNone;
    c.insets = kWZTDefaultContentInsets;
    layout->setConstraints(image_, c);
    com_qz_ch_setMaximumLayoutSize(image_, QSize(150, 200));
    title_->setText(text("LockedFeatureTitle"));
    c = {};
    c.gridy = 1;
    c.fill = kWZTGridBagFillHorizontal;
    c.insets = {20, 20, 20, 6};
    layout->setConstraints(title_, c);
    // Only the explicit no-link value removes the button. A missing link keeps it, and
    // unlockURLForConnection() then uses the default link.
    const bool noLink = link_ && *link_ == kWZTNoUnlockLink;
    c = {};
    c.gridy = 2;
    c.fill = kWZTGridBagFillHorizontal;
    // Without a button the description is the last row, so its last inset is 20, as in the
    // button's row.
    c.insets = noLink ? WZTEdgeInsets{40, 40, 6, 20} : WZTEdgeInsets{40, 40, 6, 6};
    layout->setConstraints(description_, c);
    if (noLink) {
        description_->setText(text("NoWayToUnlockDescription"));
        delete goButton_;
        goButton_ = nullptr;
    } else {
        description_->setText(text("LockedFeatureDescription"));
        goButton_->setText(text("LockedFeatureGoButtonTitle"));
        // Has to follow setText(): the resulting size becomes the button's minimum in the layout
        // below.
        goButton_->adjustSize();
        c = {};
        c.gridy = 3;
        // The only row with vertical weight: it takes the spare height, and the south anchor keeps
        // the button at the bottom.
        c.weighty = 1.0;
        c.anchor = kWZTGridBagAnchorSouth;
        c.fill = kWZTGridBagFillNone;
        c.insets = {20, 20, 6, 20};
        layout->setConstraints(goButton_, c);
        com_qz_ch_setMinimumLayoutSize(goButton_, goButton_->size());
    }
    layout->doLayout();
    layout->pack();
}

// Goes through view(), so asking for the size builds the page if needed.
QSize WZTLockedFeatureViewController::preferredLayoutSize() {
    auto* layout = dynamic_cast<WZTGridBagLayout*>(view()->layout());
    return layout ? layout->preferredLayoutSize() : view()->sizeHint();
}

// No connection, no configuration for the model and a missing or non-array plugin list all count
// as no.
bool WZTLockedFeatureViewController::isInkjetsSolutionForPrinter(const std::shared_ptr<WZTTransport>& connection) {
    if (!connection) return false;
    auto model = WZTConfig::configurationDictionaryForPrinterModel(connection->modelName());
    if (!model) return false;
    const platform::Value* plugins = model->find(kDeviceConfigPluginsKey);
    if (!plugins || !plugins->array()) return false;
    for (const auto& plugin : *plugins->array())
        if (plugin[kDeviceConfigPluginNameKey].stringOr() == kWZTAdminDisabledFeaturesPluginName) return true;
    return false;
}

std::string WZTLockedFeatureViewController::unlockURL(const std::string& format, const std::string& baseEwsUrl) {
    // The one "%@" is replaced as text: the device's address is never read as a format.
    std::string url = format;
    // Only the first placeholder is filled. A format without one is kept as it is and passes only
    // if its own host is the device's.
    const auto at = url.find("%@");
    if (at != std::string::npos) url.replace(at, 2, baseEwsUrl);
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QUrl base(QString::fromStdString(baseEwsUrl), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // The result must be an http or https URL whose host equals that of the base address, ignoring
    // case; anything else gives an empty string, which go() takes as nothing to open.
    if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty() ||
        parsed.host().compare(base.host(), Qt::CaseInsensitive) != 0)
        return {};
    return url;
}

std::string WZTLockedFeatureViewController::unlockURLForConnection(const std::shared_ptr<WZTTransport>& connection) const {
    const auto base = connection ? connection->baseEwsUrl() : std::nullopt;
    if (!base) return {};
    const std::string format = link_ && *link_ != kWZTNoUnlockLink ? *link_ : std::string(kWZTDefaultFeatureUnlockLink);
    return unlockURL(format, *base);
}

// Returns the URL handed to the opener, or an empty string if the task was launched or there was
// no URL. The opener's own result is not passed on.
std::string WZTLockedFeatureViewController::go(const std::shared_ptr<WZTTransport>& connection) {
    // Such a model is finished here even when the window has no services; the web page is not
    // tried for it.
    if (isInkjetsSolutionForPrinter(connection)) {
        if (auto* services = WZTTasksWindowServices::forWidget(view_))
            services->applyLaunchOptions({{std::string(kWZTLaunchOptionActionKey),
                                           std::string(kWZTAdminDisabledFeaturesPluginName)}});
        return {};
    }
    const std::string url = unlockURLForConnection(connection);
    if (url.empty()) {
        WZTLogLine("WZTLockedFeatureViewController: no unlock page for this device; nothing opened");
        return {};
    }
    opener()(url);
    return url;
}
