// The view an ACf status shows, and what that view offers.
#pragma once

// query: -1 and 0; positive response: 1 and 3; negative response: 2, 4 and 5; none otherwise.
enum class ACfViewKind { None, Query, Positive, Negative };

ACfViewKind ACfViewKindForStatus(int acfStatus);
// 3, 4 and 5 are the user's final answers: their views show no buttons and no "click OK" text.
bool ACfViewShowsButtons(int acfStatus);
