#pragma once

#include "platform/ui/Storyboard.h"
#include "screens/KVScreenEnvironment.h"

// The identifier of the storyboard's initial screen: the navigation controller with the display list.
inline constexpr const char* KVNavigationControllerIdentifier = "KVNavigationController";

// Declares the app's storyboard on `board`: every screen identifier with its factory, the segues, the
// layouts (nibs) the screens load, and the screens' classes for the router. Screens this build does not
// have yet are declared too: making one logs a line and gives nothing. Call once at launch, before the
// first screen is made; `environment` is what every screen made here works with.
void registerMainStoryboard(const KVScreenEnvironment& environment = {},
                            platform::ui::Storyboard& board = platform::ui::Storyboard::main());
