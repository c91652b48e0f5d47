#pragma once

class KVSpecifyAddrViewController;

// Builds the address screen's layout and binds its outlets and actions.
void loadSpecifyAddrScene(KVSpecifyAddrViewController& screen);
