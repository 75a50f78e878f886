// The icon grid's accessibility: a list of press buttons (the cells) whose bands answer
// hit tests on their header boxes. Public Qt accessibility API only.
#pragma once

class WZTIconGroupsView;

namespace WZTIconGroupsViewAccessibility {

// Installs the interface factory once for the process. Main thread.
void install();
// Drops the interfaces made for view's cells and bands (before they go).
void forgetCells(const WZTIconGroupsView* view);
// Tells assistive technology that view's selected cell changed.
void selectionChanged(WZTIconGroupsView* view);

}  // namespace WZTIconGroupsViewAccessibility
