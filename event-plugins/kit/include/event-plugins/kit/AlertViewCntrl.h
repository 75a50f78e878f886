// AlertViewCntrl: the kit's message view controller: the event's message with its link texts
// made clickable, sized to the text.
#pragma once

#include <memory>
#include <string>

#include <QSizeF>

#include "event-plugins/QzEventPluginContract.h"
#include "event-plugins/kit/QzKitPrefix.h"

class KVRTextViewWithLinks;
class QUrl;
class QWidget;

#if QZKIT_FULL
// Contract:
// - One instance per plug-in (sharedAlertMessageController), made on first use and never
//   freed; main thread only. Setting a represented object (a MessageEvent) replaces the
//   one shown and refills the view.
// - Minimum size (0, 220) until a text is set, then (0, 168) for a text of up to 160
//   points, else (text width, text height + 8); the maximum is the zero size.
// - Clicks: "View Supplies Status" and the quiet-mode link ask the delegate for the
//   utility's URL (actions "ConsumableLevel.ShowSuppliesTab", "QuietMode") and open it with
//   platform::system::Workspace; "Buy Now" asks the delegate to open the order page; any
//   other link is opened by the text view (http and https only).
class QZKIT_CLASS(AlertViewCntrl) : public platform::Object, public WZTDeviceAlertViewController {
public:
    static std::shared_ptr<QZKIT_CLASS(AlertViewCntrl)> sharedAlertMessageController();

    RespondsTo respondsTo() const override;
    QWidget* view() override;
    std::shared_ptr<platform::Object> representedObject() const override { return representedObject_; }
    void setRepresentedObject(std::shared_ptr<platform::Object> object) override;
    WZTDeviceAlertViewControllerDelegate* delegate() const override { return delegate_; }
    void setDelegate(WZTDeviceAlertViewControllerDelegate* delegate) override { delegate_ = delegate; }
    QSizeF minFrameSize() const override { return m_minFrameSize; }
    void setMinFrameSize(QSizeF size) override;
    QSizeF maxFrameSize() const override { return m_maxFrameSize; }

    void setContentForRepresentedObject();
    void enableHyperlinkForText(const std::string& linkText);
    // The text view's delegate: whether the click was handled.
    bool textViewClickedOnLink(const QUrl& link);
    void showSuppliesStatusInUtility();
    void showQuietModeInUtility();
    // The minimum frame size for a text view of that size after sizing to its text.
    static QSizeF minFrameSizeForText(QSizeF textSize);
    KVRTextViewWithLinks* textView() const { return m_textView; }

private:
    QZKIT_CLASS(AlertViewCntrl)() = default;
    void loadView();
    void detectLinks();
    void showInUtility(std::string_view action);

    QSizeF m_minFrameSize{0, 220};
    QSizeF m_maxFrameSize{0, 0};
    KVRTextViewWithLinks* m_textView = nullptr;  // owned by the view
    WZTDeviceAlertViewControllerDelegate* delegate_ = nullptr;
    QWidget* view_ = nullptr;  // never freed, as the controller
    std::shared_ptr<platform::Object> representedObject_;
};
using AlertViewCntrl = QZKIT_CLASS(AlertViewCntrl);
#endif
