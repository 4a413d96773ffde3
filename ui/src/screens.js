// Every screen of the page: each hands the frame its places (frame/places.js) when it loads.
import './tools/index.js';
import './device/devicePage.js';
import './presets/presetScreens.js';
import './editor/screens.js';
import './device/index.js';
import './update/check.js';
import './prefs/preferences.js';
import './prefs/rawView.js';
import './prefs/licences.js';
