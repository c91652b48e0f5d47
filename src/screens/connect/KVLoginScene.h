#pragma once

class KVLoginViewController;

// The login screen's layout: title bar (cancel, title), the password row, the save-password row and the
// connect button. Sets the screen's view, binds its outlets and connects the buttons to its actions.
void loadLoginScene(KVLoginViewController& screen);
