// WZTShadowLabel: a label drawn with a soft shadow, for texts over dark gradients.
#pragma once

#include <QLabel>

// Main thread. The shadow is one pixel below the text, in shadowColor.
class WZTShadowLabel : public QLabel {
public:
    explicit WZTShadowLabel(const QString& text = {}, QWidget* parent = nullptr);
    void setShadowColor(const QColor& color);
    QColor shadowColor() const { return shadow_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor shadow_{0, 0, 0, 160};
};
