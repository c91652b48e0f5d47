#pragma once

// Makes the transfer engine, so that it registers for its category and for the connection notifications
// before any connection is made. Called once, at launch.
void KVCreateTransferEngine();
