import './styles/index.css';
import { setDocumentLanguage } from './messages/index.js';
import { startPage } from './frame/startup.js';

// Screens hand the frame their places (frame/places.js) when they are imported here, before start-up.

setDocumentLanguage();
startPage();
