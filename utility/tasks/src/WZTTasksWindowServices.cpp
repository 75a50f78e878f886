/*
 * Keeps one process-wide table from window address to services object and owns neither. A lookup
 * from a widget goes through its top-level window, and registering null services removes the
 * entry.
 */
#include "utility/tasks/WZTTasksWindowServices.h"

#include <map>

#include <QWidget>

namespace {
std::map<const QWidget*, WZTTasksWindowServices*>& registry() {
    static std::map<const QWidget*, WZTTasksWindowServices*> r;
    return r;
}
}  // namespace

// One object may serve several windows, so the whole table is walked; erase hands back the next
// valid iterator.
WZTTasksWindowServices::~WZTTasksWindowServices() {
    for (auto it = registry().begin(); it != registry().end();) {
        if (it->second == this)
            it = registry().erase(it);
        else
            ++it;
    }
}

WZTTasksWindowServices* WZTTasksWindowServices::forWindow(const QWidget* window) {
    auto found = registry().find(window);
    return found == registry().end() ? nullptr : found->second;
}

WZTTasksWindowServices* WZTTasksWindowServices::forWidget(const QWidget* widget) {
    return widget ? forWindow(widget->window()) : nullptr;
}

void WZTTasksWindowServices::registerForWindow(const QWidget* window, WZTTasksWindowServices* services) {
    if (!window) return;
    if (services)
        registry()[window] = services;
    else
        registry().erase(window);
}
