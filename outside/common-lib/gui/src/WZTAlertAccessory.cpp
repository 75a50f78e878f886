/*
 * Moves an alert's informative text into an accessory view with clickable links, and back again.
 */
#include "common-lib/WZTAlertAccessory.h"

#include "common-lib/KVRTextViewWithLinks.h"
#include "platform/gui/Alert.h"

namespace {
constexpr const char* kAccessoryName = "WZTInformativeTextView";
}

void com_qz_ch_setUsesAccessoryViewAsInformativeText(platform::gui::Alert& alert, bool uses) {
    auto* current = dynamic_cast<KVRTextViewWithLinks*>(alert.accessoryView());
    // Type and object name together tell this view from an accessory the caller set, which is left
    // alone.
    const bool ours = current && current->objectName() == kAccessoryName;
    if (!uses) {
        if (!ours) return;
        const QString text = current->toPlainText();
        alert.setAccessoryView(nullptr);
        alert.setInformativeText(text);
        return;
    }
    if (ours) return;
    const QString text = alert.informativeText();
    auto* view = new KVRTextViewWithLinks;
    view->setObjectName(kAccessoryName);
    if (Qt::mightBeRichText(text))
        view->setHtml(text);
    else
        view->setPlainText(text);
    // The width has to be fixed first, because calculateTransparentButtons derives the height from
    // it.
    view->setFixedWidth(320);
    view->calculateTransparentButtons();
    alert.setInformativeText({});
    alert.setAccessoryView(view);
}
