// Settings of the build, as the native side hands them to the page: the API-key service that the engine's semantic
// search uses, and the project's source page. Each is "" when the build sets none.
import { buildSetting } from './shell';

export interface KeyService {
  name: string;
  /** The first characters of the service's keys. */
  keyPrefix: string;
  /** The address of its page that hands out keys. */
  url: string;
  /** The domain that the link to that page names. */
  domain: string;
}

export function keyService(): KeyService {
  return {
    name: buildSetting('keyServiceName'),
    keyPrefix: buildSetting('keyServiceKeyPrefix'),
    url: buildSetting('keyServiceUrl'),
    domain: buildSetting('keyServiceDomain'),
  };
}

export function sourceUrl(): string {
  return buildSetting('repositoryUrl');
}
