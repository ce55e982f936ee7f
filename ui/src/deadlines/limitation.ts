// The limitation-period log of a case as the page sees it, and the periods drawn by the timeline.
import { api } from '@/api/client'

export const EVENT_KINDS = ['催告', '对方同意履行或部分履行', '起诉或申请仲裁', '其他同等效力事由'] as const

export interface LimitationEvent {
  id: string
  date: string
  kind: string
  evidence: string
  linkType: '' | 'payment' | 'followUp' | 'attachment'
  linkId: string
  deadlineBefore: string
  deadlineAfter: string
  applied: boolean
  createdAt: string
  createdBy: string
}

export interface LimitationLog { events: LimitationEvent[]; limitDate: string; payDate: string }
export interface Proposal { date: string; deadlineBefore: string; deadlineAfter: string }

/** What a new event starts from: a payment or a written-demand follow-up just recorded. */
export interface EventDraft { date: string; kind: string; evidence: string; linkType: LimitationEvent['linkType']; linkId: string }

const base = (caseId: string) => `/api/cases/${encodeURIComponent(caseId)}/limitation-events`

export const limitationApi = {
  list: (caseId: string, signal?: AbortSignal) => api.get<LimitationLog>(base(caseId), { signal }),
  preview: (caseId: string, date: string) => api.post<{ proposal: Proposal }>(`${base(caseId)}/preview`, { date }, { quiet: true }),
  add: (caseId: string, body: EventDraft & { apply: boolean }) =>
    api.post<{ event: LimitationEvent; limitDate: string }>(base(caseId), body),
  undoNewest: (caseId: string) => api.del<{ event: LimitationEvent; limitDate: string }>(`${base(caseId)}/newest`),
  suggestion: (payDate: string) =>
    api.get<{ suggestion: { deadline: string; reason: string } | null }>(
      `/api/limitation-suggestion?payDate=${encodeURIComponent(payDate)}`, { quiet: true }),
}

export interface Period { start: string; startLabel: string; end: string; current: boolean }

/**
 * The periods of the log: the first from the payment date (the day the insurer acquired the
 * claim), then one from each interruption to the deadline it proposed. The last is current.
 */
export function periodsOf(log: LimitationLog): Period[] {
  const periods: Period[] = []
  const first = log.events[0]
  periods.push({
    start: log.payDate || '—',
    startLabel: '赔付取得代位求偿权',
    end: first ? first.deadlineBefore || '—' : log.limitDate || '—',
    current: false,
  })
  for (const event of log.events) {
    periods.push({
      start: event.date,
      startLabel: `${event.kind}${event.applied ? '' : '（未更新案件时效）'}`,
      end: event.deadlineAfter,
      current: false,
    })
  }
  periods[periods.length - 1].current = true
  return periods
}

/** Whole days from today (local) to `date` (YYYY-MM-DD…), or null when it is not a date. */
export function daysUntil(date: string, now: Date = new Date()): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(date ?? '')
  if (!match) return null
  const target = Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]))
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate())
  return Math.round((target - today) / 86_400_000)
}
