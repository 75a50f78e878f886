// WZTOrvaneRegistrationAssistantTaskController: the product registration form, a hidden task of
// the utility and a step of the set-up assistant.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include "RegistrationForm.h"
#include "common-lib/WZTOrvaneStatusStringTaskController.h"

class WZTAssistantWorkflowManager;
class WZTRegistrationRequest;

// The name the utility opens the task by, and the bundle's file name without extension.
inline constexpr std::string_view kWZTRegistrationTaskName = "OrvaneRegistrationAssistant";
// The bundle identifier, also the defaults domain of the settings below.
inline constexpr std::string_view kWZTRegistrationBundleIdentifier = "com.orvane.orvaneregistrationguideassistant";
// Settings: the endpoint's https:// address, and a CA file (PEM) that replaces the system's
// trust store, for an endpoint with a private CA.
inline constexpr std::string_view kWZTRegistrationEndpointKey = "WZTRegistrationEndpointURL";
inline constexpr std::string_view kWZTRegistrationCAFileKey = "WZTRegistrationCAFile";
inline constexpr std::string_view kWZTRegistrationDefaultEndpoint =
    "https://www.orvane.com/new-installer-registration.php";

// Contract:
// - Main thread only, like every task. The request's answer arrives from the main run loop
//   while Qt serves it; the window stays live meanwhile.
// - Only the request in flight is answered; a cancelled or replaced request reports nothing.
// - The view is built on the first taskView() and owned as the base class owns its view.
class WZTOrvaneRegistrationAssistantTaskController : public QObject, public WZTOrvaneStatusStringTaskController {
    Q_OBJECT
    Q_PROPERTY(bool shouldInformInvalidFirstName READ shouldInformInvalidFirstName NOTIFY shouldInformInvalidFirstNameChanged)
    Q_PROPERTY(bool shouldInformInvalidLastName READ shouldInformInvalidLastName NOTIFY shouldInformInvalidLastNameChanged)
    Q_PROPERTY(bool shouldInformInvalidEmail READ shouldInformInvalidEmail NOTIFY shouldInformInvalidEmailChanged)
    Q_PROPERTY(bool shouldInformInvalidState READ shouldInformInvalidState NOTIFY shouldInformInvalidStateChanged)
    Q_PROPERTY(bool shouldInformInvalidCountry READ shouldInformInvalidCountry NOTIFY shouldInformInvalidCountryChanged)
    Q_PROPERTY(bool shouldInformInvalidSerialNumber READ shouldInformInvalidSerialNumber
                   NOTIFY shouldInformInvalidSerialNumberChanged)
    Q_PROPERTY(bool mandatoryFieldsEntered READ mandatoryFieldsEntered NOTIFY mandatoryFieldsEnteredChanged)
    Q_PROPERTY(bool atFirstScreen READ isAtFirstScreen NOTIFY atFirstScreenChanged)

public:
    WZTOrvaneRegistrationAssistantTaskController();
    ~WZTOrvaneRegistrationAssistantTaskController() override;

    // The task contract.
    bool isApplicable() override { return true; }
    bool isHidden() override { return true; }
    bool isChanged() override;
    std::string taskName() const override;
    QWidget* taskView() override;
    void taskWillBecameActive() override;
    void taskDidBecameActive() override;
    void taskWillResignActive() override;
    void updateWithOrvaneStatus(const std::string& status) override;
    // Empties the fields, leaves the task (taskDidExit) and shows the first screen again.
    virtual void exitTask();
    // The informational alert "RegistrationOkDescription"; its closing skips the assistant's step.
    void presentRegistrationOkAlert();

    // Actions of the two screens.
    void continueRegistration();
    void completeRegistration();

    // The set-up assistant's workflow manager while the task is one of its steps, else empty.
    std::shared_ptr<WZTAssistantWorkflowManager> assistantWorkflowManager() const;
    bool runsInAssistant() const { return assistantController() != nullptr; }

    bool shouldInformInvalidFirstName() const { return flags_[kFirstName]; }
    bool shouldInformInvalidLastName() const { return flags_[kLastName]; }
    bool shouldInformInvalidEmail() const { return flags_[kEmail]; }
    bool shouldInformInvalidState() const { return flags_[kState]; }
    bool shouldInformInvalidCountry() const { return flags_[kCountry]; }
    bool shouldInformInvalidSerialNumber() const { return flags_[kSerialNumber]; }
    bool mandatoryFieldsEntered() const;
    bool isAtFirstScreen() const { return atFirstScreen_; }

    // The fields' texts as they are sent.
    QString firstName() const;
    QString lastName() const;
    QString email() const;
    QString address() const;
    QString address2() const;
    QString city() const;
    QString zipCode() const;
    QString phone() const;
    QString state() const;
    QString country() const;
    QString serialNumber() const;
    QString company() const;
    QString titleToSend() const;
    QString commentToSend() const;
    bool shouldSendByEMail() const;
    bool shouldSendByMail() const;
    bool shouldSendByPhone() const;
    QDate date() const;
    WZTRegistrationFields fields() const;

    const std::vector<QString>& countries() const { return WZTRegistrationCountries(); }
    const std::vector<QString>& states() const { return WZTRegistrationStates(); }
    const std::vector<QString>& months() const { return WZTRegistrationMonths(); }

    QWidget* firstScreen() const { return firstScreen_; }
    QWidget* secondScreen() const { return secondScreen_; }
    bool isSending() const { return request_ != nullptr; }

signals:
    void shouldInformInvalidFirstNameChanged();
    void shouldInformInvalidLastNameChanged();
    void shouldInformInvalidEmailChanged();
    void shouldInformInvalidStateChanged();
    void shouldInformInvalidCountryChanged();
    void shouldInformInvalidSerialNumberChanged();
    void mandatoryFieldsEnteredChanged();
    void atFirstScreenChanged();
    // The task left itself (exitTask): the host shows what it showed before.
    void taskDidExit();

private:
    enum Flag { kFirstName, kLastName, kEmail, kState, kCountry, kSerialNumber, kFlagCount };

    void buildViews();
    void applyAssistantLayout();
    QString text(std::string_view key) const;
    std::shared_ptr<platform::Bundle> resourceBundle() const;
    void setFlag(Flag flag, bool value);
    void validate();
    void showFirstScreen(bool first);
    void clearFields();
    void updateWarnings();
    void stopRequest();
    void requestDidFinish(long status, const std::string& error, const std::string& body);
    void presentFailureAlert();

    bool flags_[kFlagCount] = {};
    bool atFirstScreen_ = true;
    std::shared_ptr<WZTRegistrationRequest> request_;  // the request in flight, or none
    mutable std::shared_ptr<platform::Bundle> bundle_;

    // Widgets, owned by the task view.
    QPointer<QStackedWidget> stack_;
    QPointer<QWidget> firstScreen_, secondScreen_;
    QPointer<QLineEdit> firstNameTextField_, lastNameTextField_, emailTextField_, addressTextField_,
        address2TextField_, cityTextField_, zipCodeTextField_, phoneTextField_, serialNumberTextField_,
        companyTextField_, titleTextField_, commentTextField_;
    QPointer<QComboBox> stateComboBox_, countryComboBox_;
    QPointer<QCheckBox> sendByEmailButton_, sendByMailButton_, sendByPhoneButton_;
    QPointer<QDateEdit> datePicker_;
    QPointer<QLabel> warnings_[kFlagCount];
    QPointer<QPushButton> continueButton_, goBackButton_, registerButton_;
};
