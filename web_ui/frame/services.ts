// What the frame needs of the web-service client and the session store, in one place.
export { CONNECTION_FAILED_TEXT, getFileUrl, getServerOrigin, servicePath, thumbUrl } from '../service/client';
export {
  isAdmin,
  isRoleConfirmed,
  loadSession,
  refreshUser,
  roleColor,
  roleLabel,
  saveSession,
  signOut,
  type Role,
  type UserRecord,
} from '../account/session';
export { switchAccountScope } from '../account/scope';
export { checkOsSupport, getAppVersion, reportDevice, type OsSupport } from '../account/device';
