// The window shell's updater as the front end sees it: a check that may find an update, its
// download with progress events, and its installation (which ends and restarts the application).

import { invoke, listen } from "../../ipc/bridge";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface PendingUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  download: (onEvent: (e: DownloadEvent) => void) => Promise<void>;
  install: () => Promise<void>;
  close: () => Promise<void>;
}

export interface Updater {
  check: () => Promise<PendingUpdate | null>;
}

interface CheckReply {
  // The shell's handle of the found update; a shell without handles keeps one pending update.
  rid?: number;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

// Over the bridge: the updater's built-in commands, with the download's progress as events
// "updater:download-progress" {rid, event, data} of the same resource.
export const shellUpdater: Updater = {
  async check() {
    const reply = (await invoke("plugin:updater|check")) as CheckReply | null;
    if (!reply) return null;
    const { rid } = reply;
    const args = rid === undefined ? {} : { rid };
    return {
      version: reply.version,
      currentVersion: reply.currentVersion,
      date: reply.date ?? null,
      body: reply.body ?? null,
      async download(onEvent) {
        const unlisten = await listen<{ rid?: number } & DownloadEvent>("updater:download-progress", (e) => {
          if (rid === undefined || e.payload.rid === rid) onEvent(e.payload);
        });
        try {
          await invoke("plugin:updater|download", args);
        } finally {
          unlisten();
        }
      },
      install: async () => {
        await invoke("plugin:updater|install", args);
      },
      close: async () => {
        if (rid !== undefined) await invoke("plugin:resources|close", { rid });
      },
    };
  },
};
