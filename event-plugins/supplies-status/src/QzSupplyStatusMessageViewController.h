// The supply-status view of the low and very-low events: subtitle, status info, the cartridge
// line, the message with its links, the buy button and the mobile-ordering link.
#pragma once

#include <memory>
#include <string>

#include <QPointer>
#include <QSizeF>

#include "event-plugins/QzEventPluginContract.h"

class KVRTextViewWithLinks;
class QLabel;
class QPushButton;
class QScrollArea;
class QUrl;
class QWidget;

// Contract:
// - One instance (sharedSupplyStatusMessageViewController), never freed; main thread.
// - Each represented event rebuilds the view from its form (the old view is deleted): a host
//   that embedded view() asks for it again after setting a new event.
// - setupView sizes the form to its texts: d (cartridge line growth), e (status info growth)
//   and G (message growth plus e, at least 0) give the minimum (initial width, initial height
//   + d + G). viewWasEmbedded grows the view by an overflow of the message over its scroll
//   view larger than 0.5 points.
// - Clicks on the translated "View Supplies Status" or "WZTShowEstimatedInkLevelTitle" ask the
//   delegate for the utility's URL ("ConsumableLevel.ShowSuppliesTab"); the buy button asks it
//   to open the order page. No maximum size is answered.
class QzSuppliesStatusEventPlugin_QzSupplyStatusMessageViewController : public platform::Object,
                                                                       public WZTDeviceAlertViewController {
public:
    static std::shared_ptr<QzSuppliesStatusEventPlugin_QzSupplyStatusMessageViewController> sharedSupplyStatusMessageViewController();

    RespondsTo respondsTo() const override;
    QWidget* view() override;
    std::shared_ptr<platform::Object> representedObject() const override { return representedObject_; }
    void setRepresentedObject(std::shared_ptr<platform::Object> object) override;
    void viewWasEmbedded() override;
    WZTDeviceAlertViewControllerDelegate* delegate() const override { return delegate_; }
    void setDelegate(WZTDeviceAlertViewControllerDelegate* delegate) override { delegate_ = delegate; }
    QSizeF minFrameSize() const override { return minFrameSize_; }
    void setMinFrameSize(QSizeF size) override;

    void setupView();
    void hideMobileGlyph(bool hide);
    bool hidesMobileGlyph() const { return hidesMobileGlyph_; }
    void buyNow();
    void enableHyperlinkForText(const std::string& linkText);
    bool textViewClickedOnLink(const QUrl& link);
    static double heightForTextField(const QLabel* field);
    static void increaseHeightOfView(QWidget* view, double amount);
    // viewWasEmbedded's step for a measured overflow (points).
    void growForOverflow(double overflow);

    const std::string& subTitle() const { return subTitle_; }
    const std::string& supplyStatusInfo() const { return supplyStatusInfo_; }
    const std::string& cartridgeList() const { return cartridgeList_; }
    QSizeF initialViewSize() const { return initialViewSize_; }
    KVRTextViewWithLinks* descriptionView() const { return descriptionView_; }
    QScrollArea* descriptionScrollView() const { return descriptionScroll_; }
    QWidget* embeddedView() const { return embeddedView_; }
    QLabel* cartridgeListTV() const { return cartridgeListTV_; }
    QLabel* supplyStatusInfoTextField() const { return supplyStatusInfoTextField_; }
    QPushButton* buyButton() const { return buyButton_; }
    QLabel* glyphImage() const { return glyphImage_; }
    KVRTextViewWithLinks* goOnlineLink() const { return goOnlineLink_; }

private:
    QzSuppliesStatusEventPlugin_QzSupplyStatusMessageViewController() = default;
    void loadView();

    WZTDeviceAlertViewControllerDelegate* delegate_ = nullptr;
    bool hidesMobileGlyph_ = false;
    std::string subTitle_, supplyStatusInfo_, cartridgeList_;
    QSizeF minFrameSize_;
    std::string supplyStatusEventDescription_;
    std::shared_ptr<platform::Object> representedObject_;
    QSizeF initialViewSize_;
    QPointer<QWidget> view_;  // rebuilt per event; the controller deletes the previous one
    KVRTextViewWithLinks* descriptionView_ = nullptr;
    QScrollArea* descriptionScroll_ = nullptr;
    QLabel* cartridgeListTV_ = nullptr;
    QWidget* cartridgeScroll_ = nullptr;
    QWidget* embeddedView_ = nullptr;
    KVRTextViewWithLinks* goOnlineLink_ = nullptr;
    QLabel* glyphImage_ = nullptr;
    QLabel* supplyStatusInfoTextField_ = nullptr;
    QLabel* subTitleField_ = nullptr;
    QPushButton* buyButton_ = nullptr;
};
