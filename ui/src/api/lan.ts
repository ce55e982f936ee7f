// The team listener (局域网共享): its settings in the settings answer and GET /api/lan.

/** The listener's settings as the settings answer carries them. */
export interface LanSettings {
  lanEnabled: boolean
  lanPort: number
  lanSubnets: string[]
  lanIdleMinutes: number
  lanCertFile: string
  lanKeyFile: string
}

/** A colleague signed in through the listener. */
export interface LanSession {
  user: string
  displayName: string
  address: string
  since: string
  lastActive: string
}

/** GET /api/lan (administrators). */
export interface LanStatus {
  enabled: boolean
  running: boolean
  port: number
  urls: string[]
  fingerprint: string
  certificate: '' | 'generated' | 'provided'
  certificateExpires: string
  subnets: string[]
  idleMinutes: number
  error: string
  sessions: LanSession[]
}

/** The subnet list typed one per line (commas and blanks also separate). */
export function subnetLines(text: string): string[] {
  return text
    .split(/[\s,，;；]+/)
    .map((s) => s.trim())
    .filter((s) => s !== '')
}
