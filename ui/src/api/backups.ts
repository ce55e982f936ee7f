// The backups as the server lists them, and the small rules the pages share about them.
import { api } from '@/api/client'

export type BackupKind = 'manual' | 'auto' | 'safety'

export interface BackupRow {
  file: string
  name: string
  kind: BackupKind
  folder: 'main' | 'second'
  createdAt: string
  size: number
  verified: boolean
  sha256: string
  /** Cases per institution id (an institution's administrator sees the own one only). */
  counts: Record<string, number>
  checkedAt: string
  problem: string
}

export interface BackupsAnswer {
  backups: BackupRow[]
  newestVerifiedAt: string | null
  secondDir: string
  secondProblem: string
  lastError: string
}

export interface RestorePlan {
  comeBack: number
  go: number
  change: number
  same: number
  comeBackCases: string[]
  goCases: string[]
  changeCases: string[]
}

export const KIND_LABELS: Record<BackupKind, string> = { manual: '手动备份', auto: '自动备份', safety: '恢复前保存' }

/** A good backup older than this many days is shown as a warning. */
export const STALE_DAYS = 2

/** Whole days between a local "YYYY-MM-DDTHH:MM:SS" and now; null when there is none. */
export function ageInDays(createdAt: string | null): number | null {
  if (!createdAt) return null
  const then = new Date(createdAt)
  if (Number.isNaN(then.getTime())) return null
  return (Date.now() - then.getTime()) / 86400000
}

export function isStale(createdAt: string | null): boolean {
  const age = ageInDays(createdAt)
  return age === null || age > STALE_DAYS
}

/** "2026-12-15 09:30" from the server's local time. */
export function backupTime(createdAt: string | null): string {
  return createdAt ? createdAt.replace('T', ' ').slice(0, 16) : ''
}

export function loadBackups(quiet = false) {
  return api.get<BackupsAnswer>('/api/backups', { quiet })
}
