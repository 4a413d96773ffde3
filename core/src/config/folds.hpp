#pragma once
// Folds of documents written for older firmware into the current model, applied to the value tree
// before the record read (which refuses every key it does not know). A part of the tree without the
// expected shape is passed over and left for the record read to refuse.
#include <vector>

#include "config/report.hpp"
#include "encoding/node.hpp"

namespace korven::config {

// `usb.midi_thru` moved to `midi.usb_to_trs`.
void fold_renamed(encoding::Node& root);
// A preset-wide solid ambient becomes the idle colour of all 24 keys.
void fold_solid_ground(encoding::Node& root);
// `led.idle_brightness` takes the value of `led.brightness`.
void fold_idle_brightness(encoding::Node& root);
// Drops the retired SHIFT layer and OLED menu keys; one H01 notice per SHIFT item removed or changed.
std::vector<Issue> strip_legacy(encoding::Node& root);

}  // namespace korven::config
