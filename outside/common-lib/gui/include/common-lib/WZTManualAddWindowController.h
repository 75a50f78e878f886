// WZTManualAddWindowController: the sheet where the user types a network printer's address.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

class ADMServiceInfo;
class QComboBox;
#include <QDialog>
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Address types the sheet offers, as its callers number them.
inline constexpr int kWZTManualAddressTypeIP = 1;   // raw socket printing (Core's "IP")
inline constexpr int kWZTManualAddressTypeIPP = 2;  // IPP
inline constexpr int kWZTManualAddressTypeLPD = 3;  // LPD

// Decides whether a typed address's service may be used; errorDescription, when filled,
// is shown in the sheet.
class WZTManualAddWindowControllerFilterProtocol {
public:
    virtual ~WZTManualAddWindowControllerFilterProtocol();
    virtual bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>& service, std::string* errorDescription) = 0;
};

// Contract:
// - Main thread. The filter is not owned; its owner clears it (setFilter(nullptr)) first.
// - OK checks the address (an IPv4 address or a host name), makes the service of the chosen
//   type through Core's URI parser and asks the filter; a refused address keeps the sheet
//   up with the error text. An accepted one becomes serviceInfo and ends the sheet with 1;
//   Cancel ends it with 0 and no service. The handler runs once per sheet.
class WZTManualAddWindowController {
public:
    WZTManualAddWindowController();
    ~WZTManualAddWindowController();
    WZTManualAddWindowController(const WZTManualAddWindowController&) = delete;
    WZTManualAddWindowController& operator=(const WZTManualAddWindowController&) = delete;

    void setFilter(WZTManualAddWindowControllerFilterProtocol* filter) { filter_ = filter; }
    // Types outside 1 to 3 are left out; none left offers all three.
    void setAvailableAddressTypes(const std::vector<int>& types);
    std::vector<int> availableAddressTypes() const;
    void setTaskDescription(const QString& text);
    void setOkButtonTitle(const QString& title);

    [[nodiscard]] bool beginSheetModalFortWindow(QWidget* window, std::function<void(int returnCode)> didEnd);
    std::shared_ptr<ADMServiceInfo> serviceInfo() const { return service_; }

    // The URI a typed address becomes for a type, or "" when the address is not valid.
    static std::string uriForAddress(const std::string& address, int type);

    QDialog* window() const { return window_; }
    QLineEdit* addressField() const { return address_; }
    QComboBox* typePopUp() const { return types_; }
    QLabel* errorField() const { return error_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    // What OK does.
    void ok();

private:
    QPointer<QDialog> window_;
    QLabel* description_ = nullptr;
    QLineEdit* address_ = nullptr;
    QComboBox* types_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    WZTManualAddWindowControllerFilterProtocol* filter_ = nullptr;
    std::shared_ptr<ADMServiceInfo> service_;
};
