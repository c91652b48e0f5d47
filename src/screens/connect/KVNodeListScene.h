#pragma once

class KVNodeListViewController;

// The display list's layout: title bar (logo, name, address, refresh and settings buttons), the list of
// displays, and the QR-code area. Sets the screen's view, binds its outlets and connects the buttons
// to its actions.
void loadNodeListScene(KVNodeListViewController& screen);
