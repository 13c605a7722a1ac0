import { findElements } from './common/dom.js';
import { startChatPage } from './chat/page.js';

findElements();
startChatPage();
