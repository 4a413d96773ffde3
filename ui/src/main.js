import './styles/index.css';
import { setDocumentLanguage } from './messages/index.js';
import { startPage } from './frame/startup.js';
import { providePlaces } from './frame/places.js';
import { webVersionPlaces } from './web/choose.js';
import './screens.js';

// The screens have handed the frame their places by now; start-up checks that none is left empty.
// Without korvenHost the page runs as the web version and talks to units itself.
providePlaces(webVersionPlaces());

setDocumentLanguage();
startPage();
