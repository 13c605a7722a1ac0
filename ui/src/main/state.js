// What the parts of the main page share: the signed-in user and whether a launch is under
// way, and the Play button, which follows from both.
import { E } from '../common/dom.js';

// The signed-in user name, or null. Set by the profile refresh, read by the dev-channel rule.
let signedInUser = null;
// True from a Play click until the launch fails or the game exits. While it holds Play
// stays disabled whatever the profile refresh finds: a second Play during a running game
// would re-sync the game folder under it.
let launching = false;

function updatePlayButton() {
  E.playBtn.disabled = launching || signedInUser === null;
}

export const currentUser = () => signedInUser;

export function setSignedInUser(name) {
  signedInUser = name;
  updatePlayButton();
}

export const isLaunching = () => launching;

export function setLaunching(on) {
  launching = on;
  updatePlayButton();
}
