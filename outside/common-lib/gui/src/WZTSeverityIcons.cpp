/*
 * Finds the icon for one of three severity names. An image in the common library's bundle is
 * preferred, and the style's message-box icon is used when the bundle or the image can't be found.
 * Another name gives an empty icon before the bundle is even asked.
 */
#include "common-lib/WZTSeverityIcons.h"

#include <QApplication>
#include <QStyle>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLocalization.h"
#include "platform/gui/Images.h"

QIcon WZTSeverityIcon(std::string_view name) {
    QStyle::StandardPixmap fallback;
    if (name == kWZTInformationIconName)
        fallback = QStyle::SP_MessageBoxInformation;
    else if (name == kWZTMinorWarningIconName)
        fallback = QStyle::SP_MessageBoxWarning;
    else if (name == kWZTCriticalErrorIconName)
        fallback = QStyle::SP_MessageBoxCritical;
    else
        return {};
    if (auto bundle = com_qz_ch_commonLibBundle()) {
        QIcon icon = platform::gui::Images::named(*bundle, name, "png");
        if (!icon.isNull()) return icon;
    }
    return QApplication::style()->standardIcon(fallback);
}
