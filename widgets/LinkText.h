#pragma once

class QLabel;
class QString;

// Shows `text` in `label`, whose links are then followed by mouse and by
// keyboard alike: Tab and Shift+Tab go from link to link (the focused one is
// marked), Return or Enter follows it. A text without a link takes no focus,
// so Tab never stops on it unseen.
void setLinkText(QLabel *label, const QString &text);
// The same for the text the label already shows.
void updateLinkAccess(QLabel *label);
// Makes the links of what the label shows reachable by keyboard, whatever
// else it allows.
void reachLinksByKeyboard(QLabel *label);
// Whether the text holds a link.
bool holdsLink(const QString &text);
