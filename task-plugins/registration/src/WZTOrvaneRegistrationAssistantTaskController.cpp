// WZTOrvaneRegistrationAssistantTaskController: the two screens, their checks and the request.
#include "WZTOrvaneRegistrationAssistantTaskController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "RegistrationRequest.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTransport.h"
#include "common-lib/WZTWidgetLocalization.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"

namespace {

// The three helpers accept a widget that does not exist yet or is already gone: the text comes
// back empty and the check box counts as off. Hence the field getters at the end of the file can
// be called before taskView() has built the form.
QString textOf(const QPointer<QLineEdit>& field) { return field ? field->text() : QString(); }
QString textOf(const QPointer<QComboBox>& box) { return box ? box->currentText() : QString(); }
bool isOn(const QPointer<QCheckBox>& box) { return box && box->isChecked(); }

// Builds an editable box with a completion popup that ignores case. NoInsert keeps typed text out
// of the list, and nothing ties the text to the list, so an entry that matches no item is still
// read back by currentText() and accepted. The completer is a child of the box and goes with it.
QComboBox* makeComboBox(const std::vector<QString>& items, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    QStringList list;
    for (const QString& item : items) list << item;
    box->addItems(list);
    auto* completer = new QCompleter(list, box);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    box->setCompleter(completer);
    // Adding items to an empty box selects the first one. Without this reset, the first state or
    // country would look like the user's choice and the check for an empty field would pass.
    box->setCurrentIndex(-1);
    box->clearEditText();
    return box;
}

}  // namespace

WZTOrvaneRegistrationAssistantTaskController::WZTOrvaneRegistrationAssistantTaskController() = default;

// Cancelling, rather than just dropping the pointer, makes sure that no completion runs for a
// controller that is going away, even if something else still shares the request.
WZTOrvaneRegistrationAssistantTaskController::~WZTOrvaneRegistrationAssistantTaskController() {
    if (request_) request_->cancel();
}

std::string WZTOrvaneRegistrationAssistantTaskController::taskName() const {
    return text("TaskName").toStdString();
}

// The loaded task's own bundle comes first; bundle_ is only the fallback and keeps the bundle once
// it was opened. While none is found, bundle_ stays null and each call looks again. The result can
// be null, so callers test it.
std::shared_ptr<platform::Bundle> WZTOrvaneRegistrationAssistantTaskController::resourceBundle() const {
    if (auto bundle = taskBundle()) return bundle;
    // Made outside its bundle's code (a program linking the form): its installed bundle's texts.
    if (!bundle_) {
        // The lookup uses the fixed task name and not taskName(), because taskName() goes through
        // text() and would come straight back to this method.
        if (const auto location = pluginLocationForTaskWithName(kWZTRegistrationTaskName))
            bundle_ = platform::Bundle::open(*location);
    }
    return bundle_;
}

// Without a bundle the key itself is returned, so a missing bundle shows up as raw keys such as
// "TaskName" in the form and its alerts.
QString WZTOrvaneRegistrationAssistantTaskController::text(std::string_view key) const {
    const auto bundle = resourceBundle();
    const std::string value = bundle ? bundle->localizedString(key, "Localizable") : std::string(key);
    return QString::fromStdString(value);
}

// One non-empty entry is enough. The serial number is not looked at, as the form can fill it from
// the printer connection without the user; the date and the contact check boxes do not count
// either.
bool WZTOrvaneRegistrationAssistantTaskController::isChanged() {
    for (const QString& value : {firstName(), lastName(), email(), titleToSend(), company(), address(), address2(),
                                 city(), state(), zipCode(), country(), phone(), commentToSend()})
        if (!value.isEmpty()) return true;
    return false;
}

QWidget* WZTOrvaneRegistrationAssistantTaskController::taskView() {
    if (!view_) buildViews();
    return view_;
}

// Builds both screens once, with string keys as the texts of labels, buttons and check boxes. The
// order matters: all widgets must hang under view before it is handed over for localization near
// the end, and the buttons must exist before applyAssistantLayout(), which uses them without a
// null check.
void WZTOrvaneRegistrationAssistantTaskController::buildViews() {
    auto* view = new QWidget;
    view->setObjectName("taskView");
    view_ = view;
    auto* layout = new QVBoxLayout(view);
    stack_ = new QStackedWidget(view);
    layout->addWidget(stack_);

    const auto lineEdit = [](QWidget* parent, const char* name) {
        auto* field = new QLineEdit(parent);
        field->setObjectName(name);
        return field;
    };
    const auto label = [](QWidget* parent, const char* key) { return new QLabel(QString::fromLatin1(key), parent); };
    // A warning starts hidden; from then on updateWarnings() alone decides whether it shows, from
    // the flag with the same index.
    const auto warning = [](QWidget* parent, const char* key) {
        auto* w = new QLabel(QString::fromLatin1(key), parent);
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, QColor(0xC0, 0x20, 0x20));
        w->setPalette(palette);
        w->setVisible(false);
        return w;
    };

    // First screen: who registers and the printer's serial number; the mandatory fields.
    firstScreen_ = new QWidget;
    firstScreen_->setObjectName("firstScreen");
    auto* first = new QGridLayout(firstScreen_);
    auto* heading = label(firstScreen_, "WZTRegistrationTitle");
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading->setFont(headingFont);
    first->addWidget(heading, 0, 0, 1, 3);
    auto* intro = label(firstScreen_, "WZTRegistrationFirstScreenText");
    intro->setWordWrap(true);
    first->addWidget(intro, 1, 0, 1, 3);
    firstNameTextField_ = lineEdit(firstScreen_, "firstNameTextField");
    lastNameTextField_ = lineEdit(firstScreen_, "lastNameTextField");
    emailTextField_ = lineEdit(firstScreen_, "emailTextField");
    addressTextField_ = lineEdit(firstScreen_, "addressTextField");
    address2TextField_ = lineEdit(firstScreen_, "address2TextField");
    cityTextField_ = lineEdit(firstScreen_, "cityTextField");
    zipCodeTextField_ = lineEdit(firstScreen_, "zipCodeTextField");
    phoneTextField_ = lineEdit(firstScreen_, "phoneTextField");
    serialNumberTextField_ = lineEdit(firstScreen_, "serialNumberTextField");
    stateComboBox_ = makeComboBox(WZTRegistrationStates(), firstScreen_);
    stateComboBox_->setObjectName("stateComboBox");
    countryComboBox_ = makeComboBox(WZTRegistrationCountries(), firstScreen_);
    countryComboBox_->setObjectName("countryComboBox");
    // warnings_ is indexed by Flag. Every value below kFlagCount needs a label here, because the
    // loop below uses each entry without a null check. The number in the object name is the flag's
    // value, so reordering the enumeration renames the labels: index 0 is "warning0".
    warnings_[kFirstName] = warning(firstScreen_, "WZTRegistrationMissingField");
    warnings_[kLastName] = warning(firstScreen_, "WZTRegistrationMissingField");
    warnings_[kEmail] = warning(firstScreen_, "WZTRegistrationInvalidEmail");
    warnings_[kState] = warning(firstScreen_, "WZTRegistrationMissingField");
    warnings_[kCountry] = warning(firstScreen_, "WZTRegistrationMissingField");
    warnings_[kSerialNumber] = warning(firstScreen_, "WZTRegistrationInvalidSerialNumber");
    for (int i = 0; i < kFlagCount; ++i) warnings_[i]->setObjectName(QStringLiteral("warning%1").arg(i));
    // One line of a form grid. An empty label leaves the first column blank, as for the second
    // address line, and a null warning marks a field that is not checked. The second screen uses
    // the same type but reads only label and field.
    struct Row {
        const char* label;
        QWidget* field;
        QLabel* warning;
    };
    const Row rows[] = {
        {"WZTRegistrationFirstNameLabel", firstNameTextField_, warnings_[kFirstName]},
        {"WZTRegistrationLastNameLabel", lastNameTextField_, warnings_[kLastName]},
        {"WZTRegistrationEmailLabel", emailTextField_, warnings_[kEmail]},
        {"WZTRegistrationAddressLabel", addressTextField_, nullptr},
        {"", address2TextField_, nullptr},
        {"WZTRegistrationCityLabel", cityTextField_, nullptr},
        {"WZTRegistrationStateLabel", stateComboBox_, warnings_[kState]},
        {"WZTRegistrationZipCodeLabel", zipCodeTextField_, nullptr},
        {"WZTRegistrationCountryLabel", countryComboBox_, warnings_[kCountry]},
        {"WZTRegistrationPhoneLabel", phoneTextField_, nullptr},
        {"WZTRegistrationSerialNumberLabel", serialNumberTextField_, warnings_[kSerialNumber]},
    };
    // Rows 0 and 1 hold the heading and the intro. The 11 fields take rows 2 to 12, row 13 takes
    // up the spare height, and the button lands in row 14. Since row is counted on, a new entry in
    // the table moves the rest down by itself.
    int row = 2;
    for (const Row& r : rows) {
        if (r.label[0]) first->addWidget(label(firstScreen_, r.label), row, 0, Qt::AlignRight);
        first->addWidget(r.field, row, 1);
        if (r.warning) first->addWidget(r.warning, row, 2);
        ++row;
    }
    first->setColumnStretch(1, 1);
    // Hidden widgets take no room in a Qt layout. The minimum width keeps the warning column open,
    // so the fields are not squeezed when the first warning appears; a text wider than 160 pixels
    // can still widen it.
    first->setColumnMinimumWidth(2, 160);
    first->setRowStretch(row++, 1);
    continueButton_ = new QPushButton(QStringLiteral("WZTRegistrationContinueButton"), firstScreen_);
    continueButton_->setObjectName("continueButton");
    first->addWidget(continueButton_, row, 2, Qt::AlignRight);

    // Second screen: optional details, the purchase date and how the maker may reach the user.
    secondScreen_ = new QWidget;
    secondScreen_->setObjectName("secondScreen");
    auto* second = new QGridLayout(secondScreen_);
    auto* heading2 = label(secondScreen_, "WZTRegistrationTitle");
    heading2->setFont(headingFont);
    second->addWidget(heading2, 0, 0, 1, 2);
    auto* intro2 = label(secondScreen_, "WZTRegistrationSecondScreenText");
    intro2->setWordWrap(true);
    second->addWidget(intro2, 1, 0, 1, 2);
    companyTextField_ = lineEdit(secondScreen_, "companyTextField");
    titleTextField_ = lineEdit(secondScreen_, "titleTextField");
    commentTextField_ = lineEdit(secondScreen_, "commentTextField");
    datePicker_ = new QDateEdit(QDate::currentDate(), secondScreen_);
    datePicker_->setObjectName("datePicker");
    datePicker_->setCalendarPopup(true);
    datePicker_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    auto* contact = new QWidget(secondScreen_);
    auto* contactLayout = new QHBoxLayout(contact);
    contactLayout->setContentsMargins(0, 0, 0, 0);
    sendByEmailButton_ = new QCheckBox(QStringLiteral("WZTRegistrationSendByEmail"), contact);
    sendByEmailButton_->setObjectName("sendByEmailButton");
    sendByMailButton_ = new QCheckBox(QStringLiteral("WZTRegistrationSendByMail"), contact);
    sendByMailButton_->setObjectName("sendByMailButton");
    sendByPhoneButton_ = new QCheckBox(QStringLiteral("WZTRegistrationSendByPhone"), contact);
    sendByPhoneButton_->setObjectName("sendByPhoneButton");
    contactLayout->addWidget(sendByEmailButton_);
    contactLayout->addWidget(sendByMailButton_);
    contactLayout->addWidget(sendByPhoneButton_);
    contactLayout->addStretch(1);
    // These fields have no warnings, and nothing on this screen is validated before sending. The
    // three check boxes share one row through their container widget.
    const Row rows2[] = {
        {"WZTRegistrationCompanyLabel", companyTextField_, nullptr},
        {"WZTRegistrationTitleLabel", titleTextField_, nullptr},
        {"WZTRegistrationDateLabel", datePicker_, nullptr},
        {"WZTRegistrationContactLabel", contact, nullptr},
        {"WZTRegistrationCommentLabel", commentTextField_, nullptr},
    };
    // The same counting as on the first screen: five fields in rows 2 to 6, the stretch in row 7
    // and the buttons in row 8.
    row = 2;
    for (const Row& r : rows2) {
        second->addWidget(label(secondScreen_, r.label), row, 0, Qt::AlignRight);
        second->addWidget(r.field, row, 1);
        ++row;
    }
    second->setColumnStretch(1, 1);
    second->setRowStretch(row++, 1);
    auto* buttons = new QHBoxLayout;
    goBackButton_ = new QPushButton(QStringLiteral("WZTRegistrationGoBackButton"), secondScreen_);
    goBackButton_->setObjectName("goBackButton");
    registerButton_ = new QPushButton(QStringLiteral("WZTRegistrationRegisterButton"), secondScreen_);
    registerButton_->setObjectName("registerButton");
    buttons->addStretch(1);
    buttons->addWidget(goBackButton_);
    buttons->addWidget(registerButton_);
    second->addLayout(buttons, row, 0, 1, 2);

    // The screens were made without a parent; adding them to the stack makes them its children, so
    // they are destroyed with the view and are reached when the whole tree is localized.
    stack_->addWidget(firstScreen_);
    stack_->addWidget(secondScreen_);

    applyAssistantLayout();
    // The form's buttons call the same methods as the blocks given to the assistant in
    // taskDidBecameActive(), so both ways of running follow the same checks. With this as the
    // context object, the connections end when the controller is destroyed.
    connect(continueButton_, &QPushButton::clicked, this, [this] { continueRegistration(); });
    connect(goBackButton_, &QPushButton::clicked, this, [this] { showFirstScreen(true); });
    connect(registerButton_, &QPushButton::clicked, this, [this] { completeRegistration(); });

    if (const auto bundle = resourceBundle()) com_orvane_ch_autolocalizeWithBundle(view, bundle);
    // Placeholders are not widget texts, so they are looked up one by one through text(). For the
    // two combo boxes the placeholder belongs to the inner line edit, which exists because the
    // boxes are editable.
    const std::pair<QLineEdit*, const char*> placeholders[] = {
        {firstNameTextField_, "WZTOrvaneFirstNamePlaceHolder"},
        {lastNameTextField_, "WZTOrvaneLastNamePlaceHolder"},
        {emailTextField_, "WZTOrvaneEmailPlaceHolder"},
        {addressTextField_, "WZTOrvaneAddressPlaceHolder"},
        {address2TextField_, "WZTOrvaneAddress2PlaceHolder"},
        {cityTextField_, "WZTCityPlaceHolder"},
        {zipCodeTextField_, "WZTZipCode"},
        {phoneTextField_, "WZTPhonePlaceHolder"},
        {stateComboBox_->lineEdit(), "WZTStateProvincePlaceholder"},
        {countryComboBox_->lineEdit(), "WZTCountryPlaceholder"},
        {serialNumberTextField_, "WZTSerialNumberPlaceholder"},
        {companyTextField_, "WZTCompanyTextField"},
        {titleTextField_, "WZTTitleTextField"},
        {commentTextField_, "WZTCommentsTextField"},
    };
    for (const auto& [field, key] : placeholders)
        if (field) field->setPlaceholderText(text(key));

    // With no connection the field is left empty for the user to fill in.
    const auto connection = printerConnection();
    serialNumberTextField_->setText(connection ? QString::fromStdString(connection->serialNumber()) : QString());
    showFirstScreen(true);
    // Brings the labels in line with flags_, since setFlag() refreshes them only when a flag
    // changes.
    updateWarnings();
}

// Runs when the view is built and again on each activation, so the layout follows the place where
// the form is running now. Both cases set every property, which lets one view switch between
// assistant and utility in either direction.
void WZTOrvaneRegistrationAssistantTaskController::applyAssistantLayout() {
    if (!view_) return;
    // Inside the assistant the step fills the assistant's content area, which brings its own
    // Continue and Go Back buttons; in the utility the form keeps its margins and buttons.
    const bool inAssistant = runsInAssistant();
    view_->setSizePolicy(inAssistant ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                         inAssistant ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    if (auto* layout = view_->layout()) {
        // The style's left margin is used for all four sides.
        const int margin = inAssistant ? 0 : view_->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
        layout->setContentsMargins(margin, margin, margin, margin);
    }
    continueButton_->setVisible(!inAssistant);
    goBackButton_->setVisible(!inAssistant);
    registerButton_->setVisible(!inAssistant);
}

// Null means that no assistant workflow is at hand. Callers use this to choose between steering
// the assistant and acting on their own, as requestDidFinish() does.
std::shared_ptr<WZTAssistantWorkflowManager> WZTOrvaneRegistrationAssistantTaskController::assistantWorkflowManager()
    const {
    const auto assistant = assistantController();
    return assistant ? assistant->assistantWorkflowManager() : nullptr;
}

// The view must exist before the fields are cleared. On first use this also empties the serial
// number that buildViews() has just filled in; updateWithOrvaneStatus() puts it back when a status
// arrives and the connection knows the number.
void WZTOrvaneRegistrationAssistantTaskController::taskWillBecameActive() {
    WZTOrvaneStatusStringTaskController::taskWillBecameActive();
    taskView();
    clearFields();
}

void WZTOrvaneRegistrationAssistantTaskController::taskDidBecameActive() {
    WZTOrvaneStatusStringTaskController::taskDidBecameActive();
    applyAssistantLayout();
    const auto workflow = assistantWorkflowManager();
    if (!workflow) return;
    // The step cannot be skipped by hand while it is active; taskWillResignActive() undoes both
    // settings for the steps that follow.
    workflow->setSkipButtonEnabled(false);
    workflow->setSkipButtonHidden(true);
    // The blocks answer 0 when the form handled the button, else the assistant moves on.
    QPointer<WZTOrvaneRegistrationAssistantTaskController> self(this);
    // Only the second screen handles Go Back itself: it returns to the first screen and answers 0.
    // From the first screen the answer is 1, so the assistant leaves the step.
    workflow->setGoBackBlock([self]() -> int {
        if (!self || self->isAtFirstScreen()) return 1;
        self->showFirstScreen(true);
        return 0;
    });
    // The answer is 0 in every case, so Continue by itself never moves the assistant on. It checks
    // the first screen or sends the second, and the step is left only after a successful answer,
    // through forceSkipCurrentStep() in requestDidFinish().
    workflow->setContinueBlock([self]() -> int {
        if (!self) return 0;
        if (self->isAtFirstScreen())
            self->continueRegistration();
        else
            self->completeRegistration();
        return 0;
    });
}

// An unfinished registration is dropped without an alert when the user leaves, since a cancelled
// request does not call its completion.
void WZTOrvaneRegistrationAssistantTaskController::taskWillResignActive() {
    WZTOrvaneStatusStringTaskController::taskWillResignActive();
    stopRequest();
    stopIndeterminateProgress();
    if (const auto workflow = assistantWorkflowManager()) {
        workflow->setSkipButtonEnabled(true);
        workflow->setSkipButtonHidden(false);
    }
}

void WZTOrvaneRegistrationAssistantTaskController::updateWithOrvaneStatus(const std::string& status) {
    WZTOrvaneStatusStringTaskController::updateWithOrvaneStatus(status);
    // The status text itself names no serial number; the connection knows it once the device answered.
    const auto connection = printerConnection();
    if (!connection || !serialNumberTextField_) return;
    const std::string serial = connection->serialNumber();
    // A known serial number replaces whatever the field holds, typed text included; an empty one
    // leaves the field alone.
    if (!serial.empty()) serialNumberTextField_->setText(QString::fromStdString(serial));
}

// The fields are already empty when taskDidExit is emitted, but the screen changes only
// afterwards. A directly connected slot must therefore not delete the controller, which is still
// used on the next line.
void WZTOrvaneRegistrationAssistantTaskController::exitTask() {
    clearFields();
    emit taskDidExit();
    showFirstScreen(true);
}

void WZTOrvaneRegistrationAssistantTaskController::presentRegistrationOkAlert() {
    auto alert = std::make_unique<platform::gui::Alert>();
    alert->setAlertStyle(platform::gui::AlertStyle::Informational);
    alert->setMessageText(text("RegistrationOkDescription"));
    alert->addButton(QString::fromStdString(com_orvane_ch_localizedStringForKey("DeviceOKButtonTitle", "")));
    QPointer<WZTOrvaneRegistrationAssistantTaskController> self(this);
    beginAlert(std::move(alert), [self](int) {
        if (!self) return;
        if (const auto workflow = self->assistantWorkflowManager()) workflow->forceSkipCurrentStep();
    });
}

// A set flag means that the field is missing or invalid. The value is stored before the signals go
// out, so slots read the new state. mandatoryFieldsEnteredChanged follows every change of a single
// flag, even when the overall answer stays the same: with two fields missing, filling in one emits
// it although the result is still false. kFlagCount is the array's size and must not be passed in.
void WZTOrvaneRegistrationAssistantTaskController::setFlag(Flag flag, bool value) {
    if (flags_[flag] == value) return;
    flags_[flag] = value;
    switch (flag) {
    case kFirstName: emit shouldInformInvalidFirstNameChanged(); break;
    case kLastName: emit shouldInformInvalidLastNameChanged(); break;
    case kEmail: emit shouldInformInvalidEmailChanged(); break;
    case kState: emit shouldInformInvalidStateChanged(); break;
    case kCountry: emit shouldInformInvalidCountryChanged(); break;
    case kSerialNumber: emit shouldInformInvalidSerialNumberChanged(); break;
    case kFlagCount: break;
    }
    emit mandatoryFieldsEnteredChanged();
    updateWarnings();
}

// Reads the flags left by the last validate(), not the fields themselves, so it is up to date only
// right after that call.
bool WZTOrvaneRegistrationAssistantTaskController::mandatoryFieldsEntered() const {
    for (bool flag : flags_)
        if (flag) return false;
    return true;
}

void WZTOrvaneRegistrationAssistantTaskController::updateWarnings() {
    for (int i = 0; i < kFlagCount; ++i)
        if (warnings_[i]) warnings_[i]->setVisible(flags_[i]);
}

// Sets all six flags instead of stopping at the first problem, so the user sees every warning at
// once, and a corrected field loses its warning on the next try. Emptiness is tested without
// trimming: a single space counts as an entry.
void WZTOrvaneRegistrationAssistantTaskController::validate() {
    setFlag(kFirstName, firstName().isEmpty());
    setFlag(kLastName, lastName().isEmpty());
    setFlag(kEmail, !WZTRegistrationIsValidEmail(email()));
    setFlag(kState, state().isEmpty());
    setFlag(kCountry, country().isEmpty());
    setFlag(kSerialNumber, !WZTRegistrationIsValidSerialNumber(serialNumber()));
}

// This is the gate to the second screen. completeRegistration() does not validate again and relies
// on this check having passed.
void WZTOrvaneRegistrationAssistantTaskController::continueRegistration() {
    validate();
    if (mandatoryFieldsEntered()) showFirstScreen(false);
}

void WZTOrvaneRegistrationAssistantTaskController::showFirstScreen(bool first) {
    // The stack is set before the comparison because atFirstScreen_ may already hold the wanted
    // value while a newly built stack still has to be told. The signal is emitted only on a real
    // change.
    if (stack_) stack_->setCurrentWidget(first ? firstScreen_.data() : secondScreen_.data());
    if (atFirstScreen_ == first) return;
    atFirstScreen_ = first;
    emit atFirstScreenChanged();
}

void WZTOrvaneRegistrationAssistantTaskController::clearFields() {
    for (QLineEdit* field : {serialNumberTextField_.data(), firstNameTextField_.data(), lastNameTextField_.data(),
                             emailTextField_.data(), titleTextField_.data(), companyTextField_.data(),
                             addressTextField_.data(), address2TextField_.data(), cityTextField_.data(),
                             zipCodeTextField_.data(), phoneTextField_.data(), commentTextField_.data()})
        if (field) field->clear();
    // Both the selection and the edit text are reset, because typed text need not belong to any
    // item.
    for (QComboBox* box : {stateComboBox_.data(), countryComboBox_.data()}) {
        if (!box) continue;
        box->setCurrentIndex(-1);
        box->clearEditText();
    }
}

void WZTOrvaneRegistrationAssistantTaskController::stopRequest() {
    if (!request_) return;
    // The pointer is moved to a local first: request_ is already empty while cancel() runs, and
    // the local keeps the request alive until the call returns.
    const auto request = std::move(request_);
    request_.reset();
    request->cancel();
}

// Sends the form. Every way to fail ends in requestDidFinish() with status 0 and a reason, so the
// progress display that is opened first gets closed on each path.
void WZTOrvaneRegistrationAssistantTaskController::completeRegistration() {
    // Pressing Register again replaces a request that is still running, so at most one is under
    // way and an older answer cannot finish the newer attempt.
    stopRequest();
    stopIndeterminateProgress();
    QPointer<WZTOrvaneRegistrationAssistantTaskController> self(this);
    // Cancelling the progress display only stops the request; its completion is dropped, so
    // neither an alert nor a screen change follows. Other return codes are ignored here.
    startIndeterminateProgressWithTitle(text("TaskName"), true, [self](int returnCode) {
        if (self && returnCode == kWZTProgressCancelledReturnCode) self->stopRequest();
    });

    platform::UserDefaults defaults{std::string(kWZTRegistrationBundleIdentifier)};
    // The default is registered before the read, so that the lookup has something to fall back on
    // when no endpoint is stored.
    defaults.registerDefaults({{std::string(kWZTRegistrationEndpointKey), std::string(kWZTRegistrationDefaultEndpoint)}});
    const std::string endpoint = defaults.stringForKey(kWZTRegistrationEndpointKey);
    const std::string caFile = defaults.stringForKey(kWZTRegistrationCAFileKey);
    if (endpoint.rfind("https://", 0) != 0) {
        requestDidFinish(0, endpoint.empty() ? "no registration endpoint is set" : "the registration endpoint is not an https address", {});
        return;
    }
    auto request = WZTRegistrationRequest::create(endpoint, WZTRegistrationBody(fields()), caFile);
    if (!request) {
        requestDidFinish(0, "the request could not be made", {});
        return;
    }
    // The completion keeps a plain pointer, used for comparison only. Capturing the shared pointer
    // would make the request own itself through its stored completion.
    const WZTRegistrationRequest* identity = request.get();
    std::string error;
    // Set before start(), so that the completion finds its own request in request_ and is not
    // taken for an outdated one.
    request_ = request;
    const bool started = request->start(
        [self, identity](const WZTRegistrationRequest::Result& result) {
            if (!self || self->request_.get() != identity) return;  // cancelled or replaced
            self->requestDidFinish(result.status, result.error, result.body);
        },
        &error);
    // A refused start never calls the completion, so the failure is reported here, and only once.
    if (!started) requestDidFinish(0, error, {});
}

// Common end of every attempt. request_ is let go first, which leaves the form ready for a new
// try. Both strings are still read after that, so a caller must not pass references that only
// request_ keeps alive.
void WZTOrvaneRegistrationAssistantTaskController::requestDidFinish(long status, const std::string& error,
                                                                    const std::string& body) {
    request_.reset();
    stopIndeterminateProgress();
    if (!error.empty()) {
        if (WZTFileLogEnabled()) WZTFileLog("registration request did complete with error:body:%s", error.c_str());
        presentFailureAlert();
        return;
    }
    if (WZTFileLogEnabled()) {
        // The round trip through QString replaces invalid UTF-8 sequences and gives the terminated
        // string that %s needs. A zero byte inside the body ends the logged text early.
        const QByteArray text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).toUtf8();
        WZTFileLog("registration request did complete with HTTP status code:%zd body:%s", static_cast<ssize_t>(status),
                   text.constData());
    }
    // Any 2xx status counts as registered, so 200 and 204 pass while 302 and 404 end in the
    // failure alert. The body plays no part in the decision.
    if (status < 200 || status > 299) {
        presentFailureAlert();
        return;
    }
    // In the assistant a success leaves the step; otherwise the task exits with an emptied form.
    // The failure branches above keep the entries.
    if (const auto workflow = assistantWorkflowManager())
        workflow->forceSkipCurrentStep();
    else
        exitTask();
}

void WZTOrvaneRegistrationAssistantTaskController::presentFailureAlert() {
    auto alert = std::make_unique<platform::gui::Alert>();
    alert->setAlertStyle(platform::gui::AlertStyle::Critical);
    alert->setMessageText(text("RegistrationFailedTitle"));
    alert->setInformativeText(text("RegistrationFailedText"));
    alert->addButton(text("RegistrationFailedTryAgainButton"));
    // No handler is passed, so closing the alert sends nothing by itself. The user stays on the
    // current screen with the entries intact and starts the next try from there.
    beginAlert(std::move(alert), nullptr);
}

// These getters read the widgets at the moment of the call and hold no copy, so validate(),
// isChanged() and fields() see the latest input.
QString WZTOrvaneRegistrationAssistantTaskController::firstName() const { return textOf(firstNameTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::lastName() const { return textOf(lastNameTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::email() const { return textOf(emailTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::address() const { return textOf(addressTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::address2() const { return textOf(address2TextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::city() const { return textOf(cityTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::zipCode() const { return textOf(zipCodeTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::phone() const { return textOf(phoneTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::state() const { return textOf(stateComboBox_); }
QString WZTOrvaneRegistrationAssistantTaskController::country() const { return textOf(countryComboBox_); }
QString WZTOrvaneRegistrationAssistantTaskController::serialNumber() const { return textOf(serialNumberTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::company() const { return textOf(companyTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::titleToSend() const { return textOf(titleTextField_); }
QString WZTOrvaneRegistrationAssistantTaskController::commentToSend() const { return textOf(commentTextField_); }
bool WZTOrvaneRegistrationAssistantTaskController::shouldSendByEMail() const { return isOn(sendByEmailButton_); }
bool WZTOrvaneRegistrationAssistantTaskController::shouldSendByMail() const { return isOn(sendByMailButton_); }
bool WZTOrvaneRegistrationAssistantTaskController::shouldSendByPhone() const { return isOn(sendByPhoneButton_); }
// Falls back to today, the same date the picker starts with.
QDate WZTOrvaneRegistrationAssistantTaskController::date() const {
    return datePicker_ ? datePicker_->date() : QDate::currentDate();
}

// Takes a copy of the whole form as it stands. The request body is made from this copy, so edits
// during the transfer do not change what is sent.
WZTRegistrationFields WZTOrvaneRegistrationAssistantTaskController::fields() const {
    WZTRegistrationFields f;
    f.serialNumber = serialNumber();
    f.firstName = firstName();
    f.lastName = lastName();
    f.email = email();
    f.title = titleToSend();
    f.company = company();
    f.address = address();
    f.address2 = address2();
    f.city = city();
    f.state = state();
    f.zipCode = zipCode();
    f.country = country();
    f.phone = phone();
    f.comment = commentToSend();
    f.date = date();
    f.sendByEMail = shouldSendByEMail();
    f.sendByMail = shouldSendByMail();
    f.sendByPhone = shouldSendByPhone();
    return f;
}
