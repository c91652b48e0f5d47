#pragma once

// Registers the "LockedMaskView" layout: a KVCustomLockedMaskView with a picture, the hint text and a back
// button, bound to its owner, a KVNavigationController (outlets lockedMaskViewBackButton and
// lockedMaskHintLabel; the button's action maskViewBackViewDidClicked).
void registerLockedMaskViewNib();
