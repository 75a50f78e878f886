// The contract's key functions live here, so hosts and bundles share one type information.
#include "event-plugins/QzEventPluginContract.h"

#include <QGuiApplication>

#include <algorithm>

// Keeps two observer lists, one for minimum frame sizes and one for event changes, and copies an
// event's text to the clipboard. Adding an observer returns the token that later removes it, and
// an announcement calls observers in the order they were added. No lock guards the lists.
WZTDeviceAlertViewControllerDelegate::~WZTDeviceAlertViewControllerDelegate() = default;
WZTDeviceAlertViewController::~WZTDeviceAlertViewController() = default;
QzDecoratedEvent::~QzDecoratedEvent() = default;
QzEventManager::~QzEventManager() = default;

int WZTDeviceAlertViewController::addMinFrameSizeObserver(SizeObserver observer) {
    sizeObservers_.emplace_back(nextToken_, std::move(observer));
    // The entry stores the value before the increment, so both sides hold the same token: at 5,
    // the entry and the caller get 5 and the next observer 6.
    return nextToken_++;
}

void WZTDeviceAlertViewController::removeMinFrameSizeObserver(int token) {
    // An unknown or already removed token matches nothing and leaves the list unchanged.
    std::erase_if(sizeObservers_, [token](const auto& entry) { return entry.first == token; });
}

void WZTDeviceAlertViewController::announceMinFrameSize(QSizeF size) {
    auto observers = sizeObservers_;  // an observer may remove itself
    for (const auto& entry : observers)
        if (entry.second) entry.second(size);
}

int QzDecoratedEvent::addChangeObserver(ChangeObserver observer) {
    changeObservers_.emplace_back(nextToken_, std::move(observer));
    return nextToken_++;
}

void QzDecoratedEvent::removeChangeObserver(int token) {
    std::erase_if(changeObservers_, [token](const auto& entry) { return entry.first == token; });
}

void QzDecoratedEvent::announceChange(std::string_view key) {
    // Iterating a copy keeps the loop valid when an observer adds or removes entries; one removed
    // meanwhile is still called this round.
    auto observers = changeObservers_;
    for (const auto& entry : observers)
        if (entry.second) entry.second(key);
}

bool QzWriteDecoratedEventToClipboard(const QzDecoratedEvent& event, QClipboard::Mode mode) {
    const auto types = event.writableTypesForPasteboard(mode);
    if (std::find(types.begin(), types.end(), kQzPasteboardTypeString) == types.end()) return false;
    const auto text = event.pasteboardPropertyListForType(kQzPasteboardTypeString);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only an absent text stops here; an empty one still replaces the clipboard's content.
    if (!text || !clipboard) return false;
    clipboard->setText(QString::fromStdString(*text), mode);
    return true;
}
