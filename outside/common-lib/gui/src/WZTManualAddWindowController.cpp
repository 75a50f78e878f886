/*
 * Builds a dialog for entering a printer by hand and turns the entry into a service object. The
 * constructor lays out the widgets and wires the buttons, and beginSheetModalFortWindow shows the
 * dialog as a sheet on a window. OK runs ok(), which builds a URI from the address and the chosen
 * type, asks ADMServiceInfo for a service and lets an optional filter refuse it. A failure in one
 * of these steps leaves the sheet open with a message, while success stores the service and closes
 * with code 1. Cancel clears the service and closes with code 0.
 */
#include "common-lib/WZTManualAddWindowController.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common-lib/WZTAddressFormatChecking.h"
#include "common-lib/WZTConnectionName.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTGridBagLayout.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTTextFormatter.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/gui/Localization.h"
#include "platform/gui/SheetHost.h"

namespace {

QString text(std::string_view key, std::string_view fallback) {
    return QString::fromStdString(com_orvane_ch_localizedStringForKey(key, fallback, {"Interface", "Localizable"}));
}

// The null result for an unknown type is what lets setAvailableAddressTypes skip it.
const char* coreTypeFor(int type) {
    switch (type) {
    case kWZTManualAddressTypeIP: return "IP";
    case kWZTManualAddressTypeIPP: return "IPP";
    case kWZTManualAddressTypeLPD: return "LPD";
    default: return nullptr;
    }
}

// Host names and addresses only: letters, digits, dots and hyphens, as long as DNS allows.
constexpr int kMaxAddressLength = 253;
const QString kAddressCharacters = QStringLiteral(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-");

}  // namespace

WZTManualAddWindowControllerFilterProtocol::~WZTManualAddWindowControllerFilterProtocol() = default;

WZTManualAddWindowController::WZTManualAddWindowController() {
    window_ = new QDialog;
    window_->setObjectName("WZTManualAddWindow");
    window_->setMinimumWidth(420);
    auto* layout = new WZTGridBagLayout(window_);
    layout->setContentsMargins(20, 20, 20, 20);
    description_ = new QLabel(window_);
    description_->setWordWrap(true);
    auto* typeLabel = new QLabel(text("WZTManualAddTypeLabel", "Connection:"), window_);
    types_ = new QComboBox(window_);
    auto* addressLabel = new QLabel(text("WZTManualAddAddressLabel", "Address:"), window_);
    address_ = new QLineEdit(window_);
    // The validator only limits characters and length while typing; whether the text forms an
    // address is decided later, in uriForAddress.
    address_->setValidator(new WZTTextFormatter(kMaxAddressLength, kAddressCharacters, address_));
    address_->setPlaceholderText(text("WZTManualAddAddressPlaceholder", "IP address or host name"));
    error_ = new QLabel(window_);
    error_->setObjectName("error");
    error_->setWordWrap(true);
    error_->setStyleSheet("color: #b00020;");
    auto* buttons = new QWidget(window_);
    new WZTGridBagLayout(buttons);
    cancel_ = new QPushButton(platform::gui::withoutMnemonics(text(kWZTCancelButtonTitle, "Cancel")), buttons);
    ok_ = new QPushButton(platform::gui::withoutMnemonics(text(kWZTOKButtonTitle, "OK")), buttons);
    ok_->setDefault(true);

    // Rows 1 to 4 hold the type, the address, the error and the buttons. Fresh constraints drop
    // the previous row's settings, whereas a clone keeps gridy, which puts each field beside its
    // label.
    WZTGridBagConstraints c;
    c.gridwidth = 2, c.fill = kWZTGridBagFillHorizontal, c.weightx = 1, c.insets = {0, 0, 0, 12};
    com_qz_ch_setConstraints(description_, c);
    c = WZTGridBagConstraints{};
    c.gridy = 1, c.anchor = kWZTGridBagAnchorEast, c.insets = {0, 8, 4, 4};
    com_qz_ch_setConstraints(typeLabel, c);
    c = c.clone();
    c.gridx = 1, c.anchor = kWZTGridBagAnchorWest, c.fill = kWZTGridBagFillHorizontal, c.weightx = 1, c.insets = {0, 0, 4, 4};
    com_qz_ch_setConstraints(types_, c);
    c = WZTGridBagConstraints{};
    c.gridy = 2, c.anchor = kWZTGridBagAnchorEast, c.insets = {0, 8, 4, 4};
    com_qz_ch_setConstraints(addressLabel, c);
    c = c.clone();
    c.gridx = 1, c.anchor = kWZTGridBagAnchorWest, c.fill = kWZTGridBagFillHorizontal, c.weightx = 1, c.insets = {0, 0, 4, 4};
    com_qz_ch_setConstraints(address_, c);
    c = WZTGridBagConstraints{};
    c.gridy = 3, c.gridwidth = 2, c.fill = kWZTGridBagFillHorizontal, c.insets = {0, 0, 8, 8};
    com_qz_ch_setConstraints(error_, c);
    // The clone keeps gridwidth 2, so the buttons can sit at the right edge of the whole dialog.
    c = c.clone();
    c.gridy = 4, c.fill = kWZTGridBagFillNone, c.anchor = kWZTGridBagAnchorEast, c.weighty = 1, c.insets = {0, 0, 8, 0};
    com_qz_ch_setConstraints(buttons, c);
    WZTGridBagConstraints b;
    b.insets = {0, 8, 0, 0};
    com_qz_ch_setConstraints(cancel_, b);
    b.gridx = 1, b.insets = kWZTZeroInsets;
    com_qz_ch_setConstraints(ok_, b);

    // An empty list fills the box with the three known types, so the dialog works even if no
    // caller narrows them.
    setAvailableAddressTypes({});
    QObject::connect(ok_, &QPushButton::clicked, window_.data(), [this] { ok(); });
    QObject::connect(cancel_, &QPushButton::clicked, window_.data(), [this] {
        service_.reset();
        window_->done(0);
    });
    // textEdited fires for the user's typing and not for setText, so an old message disappears
    // with the first correction.
    QObject::connect(address_, &QLineEdit::textEdited, window_.data(), [this] { error_->clear(); });
}

WZTManualAddWindowController::~WZTManualAddWindowController() {
    if (window_) delete window_.data();
}

// Unknown types are dropped, and if nothing remains the full set is offered: a list of IPP and an
// unknown number shows only IPP, while an unknown number alone shows all three. Each item carries
// its type number as data, which ok() and availableAddressTypes read back.
void WZTManualAddWindowController::setAvailableAddressTypes(const std::vector<int>& types) {
    types_->clear();
    for (int type : types)
        if (const char* core = coreTypeFor(type)) types_->addItem(QString::fromStdString(WZTLocalizedConnectionNameForType(core)), type);
    if (types_->count() == 0)
        for (int type : {kWZTManualAddressTypeIP, kWZTManualAddressTypeIPP, kWZTManualAddressTypeLPD})
            types_->addItem(QString::fromStdString(WZTLocalizedConnectionNameForType(coreTypeFor(type))), type);
}

// Reads the box rather than a stored list, so after an empty list was set this returns the three
// default types.
std::vector<int> WZTManualAddWindowController::availableAddressTypes() const {
    std::vector<int> types;
    for (int i = 0; i < types_->count(); ++i) types.push_back(types_->itemData(i).toInt());
    return types;
}

void WZTManualAddWindowController::setTaskDescription(const QString& description) { description_->setText(description); }

void WZTManualAddWindowController::setOkButtonTitle(const QString& title) {
    ok_->setText(platform::gui::withoutMnemonics(title));
}

std::string WZTManualAddWindowController::uriForAddress(const std::string& address, int type) {
    if (!WZTAddressFormatChecking::isIPv4AddressValid(address) && !WZTAddressFormatChecking::isHostNameValid(address))
        return {};
    switch (type) {
    case kWZTManualAddressTypeIP: return "socket://" + address;
    case kWZTManualAddressTypeIPP: return "ipp://" + address + "/ipp/print";
    case kWZTManualAddressTypeLPD: return "lpd://" + address + "/queue";
    default: return {};
    }
}

void WZTManualAddWindowController::ok() {
    const std::string address = address_->text().trimmed().toStdString();
    const std::string uri = uriForAddress(address, types_->currentData().toInt());
    // An empty URI skips the service lookup, and both kinds of failure end in the same message.
    std::shared_ptr<ADMServiceInfo> service = uri.empty() ? nullptr : ADMServiceInfo::serviceInfoWithURI(uri);
    if (!service) {
        error_->setText(text("WZTManualAddInvalidAddress", "Enter the printer's IP address or host name."));
        return;
    }
    std::string why;
    // Without a filter every service is accepted. A filter that refuses without giving a reason
    // gets the general text.
    if (filter_ && !filter_->isAcceptedService(service, &why)) {
        error_->setText(why.empty() ? text("WZTManualAddRefusedService", "This printer cannot be used here.")
                                    : QString::fromStdString(why));
        return;
    }
    // The service is stored before done(), because the code that handles the end of the sheet may
    // ask for it.
    service_ = std::move(service);
    window_->done(1);
}

bool WZTManualAddWindowController::beginSheetModalFortWindow(QWidget* window, std::function<void(int)> didEnd) {
    auto* host = platform::gui::SheetHost::forWindow(window);
    if (!host || !window_) return false;
    // A service from an earlier use is cleared, so it can't be taken for the result of this one. A
    // call that fails the check above leaves it in place.
    service_.reset();
    error_->clear();
    window_->adjustSize();
    return host->beginSheet(window_, [didEnd](int code) {
        if (didEnd) didEnd(code);
    });
}
