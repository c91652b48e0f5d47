#pragma once

// Declares the layout "KVQRCodeScanView": the scanner's overlay, with its title bar (title and back
// button bound to the scanner that loads it), the viewfinder and the scan line.
void registerQRCodeScanViewNib();
