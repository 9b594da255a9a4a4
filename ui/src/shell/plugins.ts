// The plug-in operations that the pages use, over the bridge.
import { invoke } from './bridge';
import type { UpdateInfo } from './commands';

export const openPath = (path: string) => invoke('plugin:opener|open_path', { path });
export const revealItemInDir = (path: string) => invoke('plugin:opener|reveal_item_in_dir', { paths: [path] });
export const openUrl = (url: string) => invoke('plugin:opener|open_url', { url });
export const writeText = (text: string) => invoke('plugin:clipboard-manager|write_text', { text });

/** Folder choice: the chosen folder's path, or null when the user cancels. */
export const chooseFolder = () => invoke('plugin:dialog|open', { directory: true, multiple: false });

export const checkUpdate = (): Promise<UpdateInfo | null> => invoke('plugin:updater|check');
export const downloadAndInstall = (u: UpdateInfo) => invoke('plugin:updater|download_and_install', { rid: u.rid });
export const relaunch = () => invoke('plugin:process|restart');

function decodeBase64(s: string): Uint8Array {
  const bin = atob(s);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/**
 * Opens a file for reading, reads up to `len` bytes in one call and closes it again, whatever happens.
 * `stillWanted` is asked after the read; when it answers false the bytes are dropped (null is returned).
 */
export async function readFileHead(path: string, len: number, stillWanted: () => boolean): Promise<Uint8Array | null> {
  const rid = await invoke('plugin:fs|open', { path, options: { read: true } });
  try {
    const answer = await invoke('plugin:fs|read', { rid, len });
    if (!stillWanted()) return null;
    return answer.nread === null ? new Uint8Array(0) : decodeBase64(answer.data).subarray(0, answer.nread);
  } finally {
    invoke('plugin:resources|close', { rid }).catch(() => {});
  }
}
