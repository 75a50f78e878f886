// The bar under the device list.
#include "utility/devicelist/WZTButtonsHolderView.h"

#include <QIcon>
#include <QPainter>

#include "platform/foundation/Bundle.h"
#include "platform/gui/Images.h"
#include "utility/views/WZTUtilityResources.h"

// Paints one resource image stretched over the whole bar; the constructor loads it once, and if
// the bundle, the image or its sizes are missing, painting is skipped.
WZTButtonsHolderView::WZTButtonsHolderView(QWidget* parent) : QWidget(parent) {
    if (const auto bundle = utility::resourceBundle()) {
        const QIcon icon = platform::gui::Images::named(*bundle, "ButtonsHolderSpacer", "tiff");
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) image_ = icon.pixmap(icon.availableSizes().first());
    }
}

void WZTButtonsHolderView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    // Copy, not blend: the image is the bar.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(1.0);
    // The pixmap is scaled to the widget's rectangle, so its own size does not matter.
    painter.drawPixmap(rect(), image_);
}
