// Handlers of the events only a mounted overlay (the inspector, the studio's picker) acts on.
// An overlay sets its handlers while it is mounted; the event effects call whichever is set, and
// an event whose overlay is not mounted is dropped.
export const overlayHandlers: Partial<Record<string, (payload: unknown) => void>> = {};
