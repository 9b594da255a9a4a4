// The page's client of the native shell.
export { invoke, listen, connect, windowLabel, appVersion, buildSetting, convertFileSrc, errorText, CommandError, DRAG_REGION } from './bridge';
export type { Unlisten } from './bridge';
export * from './plugins';
export type * from './commands';
export type * from './records';
