// QzOutOfPaperEventViewController: the out-of-paper message with the branded-paper text.
#pragma once

#include <memory>
#include <string>

#include <QSizeF>

#include "event-plugins/QzEventPluginContract.h"

class QTextBrowser;
class QScrollArea;
class QWidget;

// Contract: one instance (sharedOutOfPaperEventController), never freed; main thread. No
// delegate. The description is shown at 11 points, sized to (view width - 13, 30) and then
// to its text; the minimum size is (0, description height + 156). "FibraneDesc" is the
// bundle's Resources/FibraneDesc.html; without it the branded-paper text stays empty.
class QzOutOfPaperEventViewController : public platform::Object, public WZTDeviceAlertViewController {
public:
    static std::shared_ptr<QzOutOfPaperEventViewController> sharedOutOfPaperEventController();

    RespondsTo respondsTo() const override;
    QWidget* view() override;
    std::shared_ptr<platform::Object> representedObject() const override { return representedObject_; }
    void setRepresentedObject(std::shared_ptr<platform::Object> object) override;
    QSizeF minFrameSize() const override { return m_minFrameSize; }
    void setMinFrameSize(QSizeF size) override;
    QSizeF maxFrameSize() const override { return m_maxFrameSize; }

    const std::string& eventDescription() const { return m_EventDescription; }
    void setEventDescription(std::string description) { m_EventDescription = std::move(description); }
    void setContentForRepresentedObject();
    // The minimum frame size for a description of that height.
    static QSizeF minFrameSizeForDescriptionHeight(double height) { return {0, height + 156}; }
    QTextBrowser* descriptionView() const { return m_DescriptionView; }
    QTextBrowser* fibraneDescView() const { return m_FibraneDescView; }

private:
    QzOutOfPaperEventViewController() = default;
    void loadView();
    void awakeFromNib();

    QSizeF m_minFrameSize{0, 180};
    QSizeF m_maxFrameSize{0, 0};
    QTextBrowser* m_FibraneDescView = nullptr;
    QTextBrowser* m_DescriptionView = nullptr;
    QScrollArea* descriptionScroll_ = nullptr;
    QWidget* m_EmbeddedView = nullptr;
    std::string m_EventDescription;
    QWidget* view_ = nullptr;  // never freed, as the controller
    std::shared_ptr<platform::Object> representedObject_;
};
