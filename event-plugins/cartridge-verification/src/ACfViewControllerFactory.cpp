// The ACf status to view table.
#include "ACfViewControllerFactory.h"

// A status outside -1 to 5, such as 6, gets None, so the caller must be ready for having no view.
ACfViewKind ACfViewKindForStatus(int acfStatus) {
    switch (acfStatus) {
    case -1:
    case 0: return ACfViewKind::Query;
    case 1:
    case 3: return ACfViewKind::Positive;
    case 2:
    case 4:
    case 5: return ACfViewKind::Negative;
    default: return ACfViewKind::None;
    }
}

bool ACfViewShowsButtons(int acfStatus) { return acfStatus != 3 && acfStatus != 4 && acfStatus != 5; }
