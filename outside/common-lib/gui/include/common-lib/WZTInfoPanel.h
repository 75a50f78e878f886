// WZTInfoPanel: an information sheet with a rich text and an OK button.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include <QDialog>
class QWidget;
class KVRTextViewWithLinks;

// Contract:
// - infoPanel makes a panel the caller owns; the text is HTML (plain text shows as is), its
//   links open through the library's web-link opener.
// - The text is wrapped at the preferred maximum content width (0: 400 points) and the
//   panel is as high as the text needs, up to 3/4 of the window's height, scrolling beyond.
// - beginSheetModalForWindow shows it as a sheet of window; OK (or Return, or Escape) ends
//   it and the handler runs once with the sheet's code, on the main thread.
class WZTInfoPanel {
public:
    [[nodiscard]] static std::unique_ptr<WZTInfoPanel> infoPanel();
    ~WZTInfoPanel();
    WZTInfoPanel(const WZTInfoPanel&) = delete;
    WZTInfoPanel& operator=(const WZTInfoPanel&) = delete;

    void setText(const QString& html);
    void setPreferredMaxContentWidth(int width);
    int preferredMaxContentWidth() const { return maxWidth_; }
    [[nodiscard]] bool beginSheetModalForWindow(QWidget* window, std::function<void(int returnCode)> completionHandler);
    QDialog* panel() const { return panel_; }
    KVRTextViewWithLinks* textView() const { return text_; }

private:
    WZTInfoPanel();
    void layOut(QWidget* window);
    QPointer<QDialog> panel_;
    KVRTextViewWithLinks* text_ = nullptr;
    int maxWidth_ = 0;
};
