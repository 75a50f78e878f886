// PageInformation: a page that shows an HTML document of the main bundle's resources.
#pragma once

#include <QPointer>
#include <QTextBrowser>

#include "Page.h"

// Next completes with 1 (on the last page the wizard quits). A document that cannot be read
// logs "*** Failed to read <path>" and leaves the view empty.
class PageInformation : public Page {
public:
    PageInformation() = default;
    static constexpr std::string_view nibName() { return "PageInformation"; }
    const QString& rtfFileName() const { return rtfFileName_; }
    QTextBrowser* rtfView() const { return rtfView_; }

protected:
    bool initWithDescription(const platform::Dictionary& description) override;
    QWidget* loadView() override;

private:
    void awakeFromNib();

    QPointer<QTextBrowser> rtfView_;  // owned by the view
    QString rtfFileName_;
};
