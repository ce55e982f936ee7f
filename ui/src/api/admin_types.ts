// Shapes of the administration answers. Institutions and audit rows travel with their
// column names (snake_case), exactly as the server stores them.

import type { LanSettings } from './lan'

export interface TenantRow {
  id: string
  code: string
  name: string
  contact: string
  phone: string
  address: string
  status: string
  created_at: string
  updated_at: string
}

export interface AuditRow {
  id: string
  tenant_id: string
  user_id: string
  username: string
  action: string
  entity: string
  entity_id: string
  detail: string
  created_at: string
}

export interface SettingsAnswer extends LanSettings {
  dataDir: string
  serverUrl: string
  aiEnabled: boolean
  appVersion: string
  dbFile: string
  /** The second backup folder, "" when none is set. */
  backupDir: string
}

export interface ImportAnswer {
  imported: string[]
  errors: string[]
}

/** What the demonstration restore created: two flags and two counts. */
export interface RestoreSummary {
  super: boolean
  tenant: boolean
  users: number
  cases: number
}
