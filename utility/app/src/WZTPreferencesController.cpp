#include "utility/app/WZTPreferencesController.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/foundation/Bundle.h"

WZTPreferencesController::WZTPreferencesController(std::shared_ptr<platform::Bundle> bundle)
    : bundle_(std::move(bundle)) {}

// The dialog has no parent widget, so it is deleted here; its layout and labels are its children
// and go with it.
WZTPreferencesController::~WZTPreferencesController() { delete window_; }

void WZTPreferencesController::awakeFromNib() {
    // Makes repeated calls harmless: a second build would leak the first dialog.
    if (window_) return;
    window_ = new QDialog;
    window_->setObjectName("AboutWindow");
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(24, 20, 24, 20);
    auto* title = new QLabel(window_);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    version_ = new QLabel(window_);
    version_->setAlignment(Qt::AlignCenter);
    copyright_ = new QLabel(window_);
    copyright_->setAlignment(Qt::AlignCenter);
    QFont small = copyright_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    copyright_->setFont(small);
    layout->addWidget(title);
    layout->addWidget(version_);
    layout->addWidget(copyright_);

    // Defaults for a controller without a bundle; the name also stands in when the bundle has no
    // CFBundleName.
    std::string name = "QX90 Utility", versionText = "Version", shortVersion, copyright;
    if (bundle_) {
        name = bundle_->objectForInfoDictionaryKey("CFBundleName").stringOr(name);
        versionText = bundle_->localizedString("AboutVersionField", "Localizable");
        shortVersion = bundle_->objectForInfoDictionaryKey("CFBundleShortVersionString").stringOr();
        copyright = bundle_->objectForInfoDictionaryKey("NSHumanReadableCopyright").stringOr();
    }
    window_->setWindowTitle(QString::fromStdString(name));
    title->setText(QString::fromStdString(name));
    version_->setText(QString::fromStdString(versionText + " " + shortVersion));
    copyright_->setText(QString::fromStdString(copyright));
    window_->adjustSize();
}

void WZTPreferencesController::showAboutBox() {
    awakeFromNib();
    window_->show();
    window_->raise();
    window_->activateWindow();
}
