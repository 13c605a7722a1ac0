import { invoke } from './event.js';

invoke('get_profile').catch(() => {});
