import { startChatPage } from './chat/page.js';

startChatPage();
