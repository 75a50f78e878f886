// QzSuppliesStatusEventController: the out-of-ink message view of the supply-level plug-in
// (the kit's message view with its own sizes and clicks).
#pragma once

#include <memory>
#include <string>

#include <QSizeF>

#include "event-plugins/QzEventPluginContract.h"

class KVRTextViewWithLinks;
class QUrl;
class QWidget;

// Contract: one instance (sharedSuppliesStatusEventController), never freed; main thread.
// Minimum size (0, 180) until a text is set, then (text width, text height + 60) whatever the
// height; no link detection of its own, no quiet-mode link. Clicks: "View Supplies Status"
// asks the delegate for the utility's URL ("ConsumableLevel.ShowSuppliesTab") and opens it;
// "Buy Now" asks the delegate to open the order page; other links the text view opens.
class QzSuppliesStatusEventController : public platform::Object, public WZTDeviceAlertViewController {
public:
    static std::shared_ptr<QzSuppliesStatusEventController> sharedSuppliesStatusEventController();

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
    bool textViewClickedOnLink(const QUrl& link);
    void showSuppliesStatusInUtility();
    KVRTextViewWithLinks* textView() const { return m_textView; }
    // The minimum frame size for a text view of that size after sizing to its text.
    static QSizeF minFrameSizeForText(QSizeF textSize) { return {textSize.width(), textSize.height() + 60}; }

private:
    QzSuppliesStatusEventController() = default;
    void loadView();

    QSizeF m_minFrameSize{0, 180};
    QSizeF m_maxFrameSize{0, 0};
    KVRTextViewWithLinks* m_textView = nullptr;  // owned by the view
    WZTDeviceAlertViewControllerDelegate* delegate_ = nullptr;
    QWidget* view_ = nullptr;  // never freed, as the controller
    std::shared_ptr<platform::Object> representedObject_;
};
