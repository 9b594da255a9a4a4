// Settings of the build: the API-key service that the engine's semantic search uses, and the project's source
// page. Each can be set through the environment when the pages are built.
const env = import.meta.env;

export const KEY_SERVICE_NAME = env.VITE_KEY_SERVICE_NAME || 'Embedding service';
export const KEY_SERVICE_PREFIX = env.VITE_KEY_SERVICE_PREFIX || 'key-';
export const KEY_SERVICE_DOMAIN = env.VITE_KEY_SERVICE_DOMAIN || 'keys.example.com';
export const KEY_SERVICE_URL = env.VITE_KEY_SERVICE_URL || 'https://keys.example.com/';
export const SOURCE_URL = env.VITE_SOURCE_URL || 'https://github.com/ostrel/varlo-app';
