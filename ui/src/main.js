import './styles/index.css';
import { setDocumentLanguage } from './messages/index.js';
import { startPage } from './frame/startup.js';
import { providePlaces } from './frame/places.js';
import { webVersionPlaces } from './web/choose.js';
import './device/devicePage.js';
import './presets/presetScreens.js';

// Screens hand the frame their places (frame/places.js) when they are imported here, before start-up.
// Without korvenHost the page runs as the web version and talks to units itself.
providePlaces(webVersionPlaces());

setDocumentLanguage();
startPage();
