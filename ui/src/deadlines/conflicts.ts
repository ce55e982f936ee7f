// Hearing conflicts: two open cases with hearings on the same day for the same lawyer or handler.
import { ElNotification } from 'element-plus'
import { api } from '@/api/client'

export interface ConflictCase { cid: string; caseNo: string; insured: string; court: string; courtCaseNo: string }
export interface HearingConflict { date: string; role: 'lawyer' | 'owner'; roleLabel: string; person: string; cases: ConflictCase[] }

export function loadConflicts(caseId = '', signal?: AbortSignal) {
  const query = caseId ? `?caseId=${encodeURIComponent(caseId)}` : ''
  return api.get<{ conflicts: HearingConflict[] }>(`/api/hearing-conflicts${query}`, { signal, quiet: true })
}

export function conflictLine(c: HearingConflict): string {
  return `${c.date} ${c.roleLabel}「${c.person}」同日开庭：${c.cases.map((x) => x.caseNo).join('、')}`
}

/** After a case is saved: a warning (never a refusal) when its hearing collides with another. */
export async function warnHearingConflicts(caseId: string) {
  try {
    const { conflicts } = await loadConflicts(caseId)
    if (!conflicts.length) return
    ElNotification({ title: '开庭时间冲突', message: conflicts.map(conflictLine).join('\n'), type: 'warning', duration: 10_000 })
  } catch {
    /* a warning that cannot be loaded is not worth an error */
  }
}
