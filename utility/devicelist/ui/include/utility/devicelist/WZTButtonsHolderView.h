// WZTButtonsHolderView: the bar under the device list, filled by the "ButtonsHolderSpacer"
// image stretched over the whole bar.
#pragma once

#include <QPixmap>
#include <QWidget>

// Owned by its Qt parent; main thread. The image comes from the utility's resource bundle
// when the view is made; without it the bar draws nothing of its own.
class WZTButtonsHolderView : public QWidget {
public:
    explicit WZTButtonsHolderView(QWidget* parent = nullptr);
    const QPixmap& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap image_;
};
