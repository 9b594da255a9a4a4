/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KEY_SERVICE_NAME?: string;
  readonly VITE_KEY_SERVICE_PREFIX?: string;
  readonly VITE_KEY_SERVICE_DOMAIN?: string;
  readonly VITE_KEY_SERVICE_URL?: string;
  readonly VITE_SOURCE_URL?: string;
}
