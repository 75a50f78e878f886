// Texts of the device outline's group rows.
#include "utility/devicelist/WZTOutlineRowText.h"

#include "utility/devicelist/WZTDeviceGroupCell.h"

// Builds a group row's title and tooltip from what the caller passes in: a collapsed group shows
// its count, as in "Smart Groups (3)", and only a cut title gets a tooltip.
QString WZTOutlineRowText::groupTitle(const QString& title, bool expanded, std::size_t count) {
    if (expanded) return title;
    return QStringLiteral("%1 (%2)").arg(title).arg(static_cast<qulonglong>(count));
}

std::optional<QString> WZTOutlineRowText::groupToolTip(const WZTDeviceGroupCell& cell, const QString& title,
                                                       const QRect& rowRect) {
    if (cell.isTitleTruncated(title, rowRect)) return title;
    return std::nullopt;
}
