/*
 * Rewrites an older document's value tree in place, so that the record read finds only keys it
 * knows. Each fold checks the shape of a node before descending and returns or moves on when it
 * does not fit. Pointers from find refer into the tree, so values are copied or moved out before
 * the table that holds them changes. Only strip_legacy reports back, through its list of notices.
 */
#include "config/folds.hpp"

#include "config/factory_default.hpp"
#include "config/key_id.hpp"
#include "util/str_cat.hpp"

namespace korven::config {

using encoding::Node;

namespace {

constexpr std::string_view kShiftSentence =
    "The SHIFT layer is gone from the firmware; move its assignments to another preset.";

// Sets key to value, in place when the table holds it already.
void set(Node& table, std::string_view key, Node value) {
  if (Node* existing = table.find(key)) {
    *existing = std::move(value);
  } else {
    table.put(std::string(key), std::move(value));
  }
}

// An entry already present is returned whatever its type, and fresh is dropped, so callers check
// the type before using the result.
Node& get_or_insert(Node& table, std::string_view key, Node fresh) {
  if (Node* existing = table.find(key)) return *existing;
  return table.put(std::string(key), std::move(fresh));
}

}  // namespace

void fold_renamed(Node& root) {
  if (!root.is_table()) return;
  Node* usb = root.find("usb");
  if (!usb || !usb->is_table()) return;
  Node* thru = usb->find("midi_thru");
  if (!thru) return;
  // Taken out first, since remove destroys the node that thru points to.
  Node kept = std::move(*thru);
  usb->remove("midi_thru");
  Node& midi = get_or_insert(root, "midi", Node::table());
  // A usb_to_trs already in the document wins and the older value is dropped. With usb.midi_thru =
  // true and no midi table, the result is midi.usb_to_trs = true.
  if (midi.is_table() && !midi.find("usb_to_trs")) midi.put("usb_to_trs", std::move(kept));
}

void fold_solid_ground(Node& root) {
  if (!root.is_table()) return;
  Node* presets = root.find("preset");
  if (!presets || !presets->is_array()) return;
  for (Node& preset : presets->items()) {
    if (!preset.is_table()) continue;
    const Node* ambient = preset.find("ambient");
    if (!ambient || !ambient->is_table()) continue;
    const Node* kind = ambient->find("kind");
    if (!kind || !kind->is_string() || kind->text() != "solid") continue;
    const Node* color = ambient->find("color");
    // A copy, because color points into the ambient table removed on the next line. A missing or
    // non-text color counts as white.
    const std::string colour = color && color->is_string() ? color->text() : "#FFFFFF";
    preset.remove("ambient");

    Node& keys = get_or_insert(preset, "key", Node::array());
    if (!keys.is_array()) continue;
    // The document may list keys in any order or leave some out, so each of the 24 is searched for
    // by its parsed id. Entries with an unreadable id are skipped, and of two with the same id the
    // first is taken.
    for (const KeyId& id : KeyId::all()) {
      Node* found = nullptr;
      for (Node& k : keys.items()) {
        if (!k.is_table()) continue;
        const Node* text = k.find("id");
        if (!text || !text->is_string()) continue;
        auto parsed = KeyId::parse(text->text());
        if (parsed && parsed.value() == id) {
          found = &k;
          break;
        }
      }
      if (!found) {
        Node fresh = Node::table();
        fresh.put("id", Node::string(id.to_string()));
        fresh.put("mode", Node::string("note"));
        // An added key is written out in full: pad:1:1, for instance, gets note 48 on channel 10.
        fresh.put("channel", Node::integer(10));
        fresh.put("note", Node::integer(factory_note(id)));
        keys.push(std::move(fresh));
        // Fetched after the push, which may move the items and leave earlier pointers dangling.
        found = &keys.items().back();
      }
      Node& led = get_or_insert(*found, "led", Node::table());
      // An idle colour the key already had is overwritten; its other led entries stay.
      if (led.is_table()) set(led, "idle", Node::string(colour));
    }
  }
}

void fold_idle_brightness(Node& root) {
  if (!root.is_table()) return;
  Node* led = root.find("led");
  if (!led || !led->is_table()) return;
  const Node* brightness = led->find("brightness");
  // Copied before set, which may insert into the same table. The 60 matches the fallback for
  // brightness in the LedSection table. An idle_brightness already present is replaced.
  Node value = brightness ? *brightness : Node::integer(60);
  set(*led, "idle_brightness", std::move(value));
}

std::vector<Issue> strip_legacy(Node& root) {
  std::vector<Issue> notices;
  if (!root.is_table()) return notices;
  if (Node* oled = root.find("oled"); oled && oled->is_table()) {
    // These go without a notice.
    for (std::string_view retired : {"softkey", "menu", "show_values"}) oled->remove(retired);
  }
  Node* presets = root.find("preset");
  if (!presets || !presets->is_array()) return notices;
  for (std::size_t i = 0; i < presets->items().size(); ++i) {
    Node& preset = presets->items()[i];
    if (!preset.is_table()) continue;
    Node* keys = preset.find("key");
    if (!keys || !keys->is_array()) continue;
    for (std::size_t j = 0; j < keys->items().size(); ++j) {
      Node& key = keys->items()[j];
      if (!key.is_table()) continue;
      // Positions count from 0, so the third key of the first preset is preset[0].key[2].
      const std::string p = str_cat({"preset[", std::to_string(i), "].key[", std::to_string(j), "]"});
      Node* mode = key.find("mode");
      // A shift key that names a shift_preset is still valid and is left alone.
      if (mode && mode->is_string() && mode->text() == "shift" && !key.find("shift_preset")) {
        *mode = Node::string("none");
        notices.push_back(Issue::make(
            "H01", p + ".mode",
            str_cat({"`mode = \"shift\"` was read as `none`; the key now does nothing. ", kShiftSentence})));
      }
      // remove tells whether the entry was there, so a notice is added just for a real removal. A
      // key with a bare shift mode, a shift table and a shift_idle colour yields three notices.
      if (key.remove("shift")) {
        notices.push_back(
            Issue::make("H01", p + ".shift", str_cat({"`[preset.key.shift]` was dropped. ", kShiftSentence})));
      }
      if (Node* led = key.find("led"); led && led->is_table()) {
        for (std::string_view name : {"shift_idle", "shift_pressed"}) {
          if (!led->remove(name)) continue;
          notices.push_back(Issue::make(
              "H01", str_cat({p, ".led.", name}),
              str_cat({"`", name, "` was dropped: LEDs have no SHIFT colours any more. ", kShiftSentence})));
        }
      }
    }
  }
  return notices;
}

}  // namespace korven::config
