// The main window's page: finds its elements, follows the native side's events, binds the
// controls and runs the start sequence.
import { getVersion, listen } from './event.js';
import { EVENT } from './common/names.js';
import { E, findElements } from './common/dom.js';
import { watchDialogs } from './main/dialogs.js';
import { onSyncProgress, onTaskProgress } from './main/status.js';
import { bindLogPanel, onMcLog } from './main/log.js';
import { bindFrame, onMcExited, startPage } from './main/frame.js';
import { bindAccount } from './main/account.js';
import { bindLaunchOptions } from './main/launch-options.js';
import { bindChannel } from './main/channel.js';
import { bindUpdate, onUpdateProgress } from './main/update.js';

findElements();
watchDialogs();

getVersion().then(
  (version) => {
    E.brandVersion.textContent = `v${version}`;
  },
  () => {},
);

const follow = (event, handler) =>
  listen(event, ({ payload }) => handler(payload)).catch((e) => console.error(`listen ${event} failed`, e));
follow(EVENT.mcLog, onMcLog);
follow(EVENT.syncProgress, onSyncProgress);
follow(EVENT.taskProgress, onTaskProgress);
follow(EVENT.mcExited, onMcExited);
follow(EVENT.updateProgress, onUpdateProgress);

bindFrame();
bindLogPanel();
bindAccount();
bindLaunchOptions();
bindChannel();
bindUpdate();

startPage();
