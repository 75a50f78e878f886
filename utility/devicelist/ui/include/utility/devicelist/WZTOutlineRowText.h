// WZTOutlineRowText: the texts the device outline shows for group rows: the title with its
// row count while collapsed, and a tooltip only where the title does not fit.
#pragma once

#include <cstddef>
#include <optional>

#include <QRect>
#include <QString>

class WZTDeviceGroupCell;

class WZTOutlineRowText {
public:
    // The title of a group or smart group row: the title alone when expanded, else
    // "%@ (%lu)" with the number of rows under it.
    static QString groupTitle(const QString& title, bool expanded, std::size_t count);
    // A group or smart group row's tooltip: its title when the title, drawn by cell, is
    // wider than the cell's title rectangle in rowRect; otherwise none.
    static std::optional<QString> groupToolTip(const WZTDeviceGroupCell& cell, const QString& title,
                                               const QRect& rowRect);
};
