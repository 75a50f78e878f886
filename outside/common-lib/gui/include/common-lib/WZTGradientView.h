// WZTGradientView: a view whose background is a WZTGradient.
#pragma once

#include <optional>

#include <QWidget>

#include "common-lib/WZTGradient.h"

// Without a gradient it paints nothing of its own. Main thread.
class WZTGradientView : public QWidget {
public:
    explicit WZTGradientView(QWidget* parent = nullptr);
    void setGradient(const WZTGradient& gradient);
    const std::optional<WZTGradient>& gradient() const { return gradient_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<WZTGradient> gradient_;
};
