// The alert extension that shows an alert's informative text as a text view with links.
#pragma once

namespace platform::gui {
class Alert;
}

// With uses YES, the alert's informative text (HTML or plain) moves into a
// KVRTextViewWithLinks accessory view, so its links can be clicked (opening as web links
// only); with NO, a text view put there by this function goes back to plain informative
// text. Main thread.
void com_qz_ch_setUsesAccessoryViewAsInformativeText(platform::gui::Alert& alert, bool uses);
