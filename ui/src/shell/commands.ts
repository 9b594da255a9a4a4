// The typed command map: every command the pages call, with its argument object and its answer.
import type { DoctorReport, SearchResponse } from './records';

type None = Record<never, never>;

/** An update offered by the updater's feed; only `version` is shown. */
export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export interface ReadAnswer {
  /** Bytes read, or null at the end of the file. */
  nread: number | null;
  /** The bytes read, in standard base64. */
  data: string;
}

export interface Commands {
  // Application commands.
  search: { args: { query: string; limit: number; noSemantic: boolean }; answer: SearchResponse };
  get_recent_files: { args: { limit: number }; answer: SearchResponse };
  track_interaction: { args: { path: string; action: string }; answer: null };
  get_varlo_version: { args: None; answer: string };
  get_doctor_report: { args: None; answer: DoctorReport };
  add_scan_path: { args: { path: string }; answer: string };
  remove_scan_path: { args: { path: string }; answer: string };
  run_reindex: { args: None; answer: string };
  run_sync: { args: None; answer: string };
  set_api_key: { args: { key: string }; answer: string };
  get_api_key_status: { args: None; answer: string };
  get_home_dir: { args: None; answer: string };
  hide_overlay: { args: None; answer: null };
  move_to_trash: { args: { path: string }; answer: null };
  open_settings: { args: None; answer: null };
  set_autostart: { args: { enabled: boolean }; answer: null };
  get_autostart_status: { args: None; answer: boolean };
  get_hotkey_status: { args: None; answer: 'active' | 'taken' | 'unavailable' };
  get_sync_status: { args: None; answer: string | null };
  get_theme: { args: None; answer: string };
  set_theme: { args: { theme: string }; answer: null };

  // Plug-in commands (their shapes are written down in PROTOCOL.md).
  'plugin:event|listen': { args: { event: string }; answer: number };
  'plugin:event|unlisten': { args: { event: string; eventId: number }; answer: null };
  'plugin:opener|open_path': { args: { path: string }; answer: null };
  'plugin:opener|reveal_item_in_dir': { args: { paths: string[] }; answer: null };
  'plugin:opener|open_url': { args: { url: string }; answer: null };
  'plugin:clipboard-manager|write_text': { args: { text: string }; answer: null };
  'plugin:fs|open': { args: { path: string; options: { read: true } }; answer: number };
  'plugin:fs|read': { args: { rid: number; len: number }; answer: ReadAnswer };
  'plugin:resources|close': { args: { rid: number }; answer: null };
  'plugin:dialog|open': { args: { directory: boolean; multiple: boolean }; answer: string | null };
  'plugin:updater|check': { args: None; answer: UpdateInfo | null };
  'plugin:updater|download_and_install': { args: { rid: number }; answer: null };
  'plugin:process|restart': { args: None; answer: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type AnswerOf<K extends CommandName> = Commands[K]['answer'];
