/*
 * Shows the launch-mode row's check mark only while the row is selected, and passes highlight
 * changes to the row-highlight helper on the content view.
 */
#include "screens/connect/KVLaunchModeCell.h"

using namespace platform::ui;

KVLaunchModeCell::KVLaunchModeCell() : TableViewCell("LaunchModeCell") {}

void KVLaunchModeCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
    if (auto mark = checkMarkImage()) mark->setHidden(!selected);
}

void KVLaunchModeCell::setHighlighted(bool highlighted, bool animated) {
    TableViewCell::setHighlighted(highlighted, animated);
    highlight_.set(*contentView(), highlighted);
}
