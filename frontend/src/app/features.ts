// Parts of the product this build does not carry yet, so that the interface does not offer them.

// Light sessions run in the browser-like HTTP client, which is not part of this build: the back
// end refuses every Light start.
export const LIGHT_WORKER_AVAILABLE = false;
