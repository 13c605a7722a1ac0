// The names by which both pages reach the native side: the launcher's commands
// (COMMAND.getProfile is "get_profile") and the events it sends (EVENT.mcLog is "mc-log").
// They are kept in names.json, which the native tests read too: each command must be in the
// launcher's command table (tests/app/dispatch_test.cpp), and the events must be the ones it
// sends (tests/core/events_test.cpp).
import names from './names.json';

export const COMMAND = Object.freeze({ ...names.commands });
export const EVENT = Object.freeze({ ...names.events });
