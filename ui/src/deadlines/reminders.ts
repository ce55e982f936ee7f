// Desktop reminders outside the window: after sign-in, and every morning at 09:00 while the
// program runs, one notification sums up the signed-in user's danger alerts (limitation expired
// or within 7 days, hearings tomorrow, overdue follow-ups). The alerts come from the dashboard
// answer, which is already limited to the user's institution. Each user can switch it off on
// this computer.
import type { Router } from 'vue-router'
import { api } from '@/api/client'
import { session } from '@/api/session'
import type { AlertRecord } from '@/api/types'
import { daysUntil } from './limitation'

const OFF_PREFIX = 'qelvan.reminders.off.'
const SHOWN_KEY = 'qelvan.reminders.shown'
const MORNING_HOUR = 9
const LIMIT_DAYS = 7

export function remindersEnabled(username = session.user?.username ?? ''): boolean {
  return localStorage.getItem(OFF_PREFIX + username) !== '1'
}

export function setRemindersEnabled(enabled: boolean, username = session.user?.username ?? '') {
  if (enabled) localStorage.removeItem(OFF_PREFIX + username)
  else localStorage.setItem(OFF_PREFIX + username, '1')
}

/** The alerts worth a desktop notification. */
export function dangerAlerts(alerts: AlertRecord[], now: Date = new Date()): AlertRecord[] {
  return alerts.filter((a) => {
    const days = daysUntil(a.date, now)
    if (a.kind === 'overdue') return true
    if (a.kind === 'limit') return days !== null && days <= LIMIT_DAYS
    if (a.kind === 'hearing') return days === 1
    return false
  })
}

/** The notification's title and text, or null when there is nothing to say. */
export function reminderText(alerts: AlertRecord[], now: Date = new Date()): { title: string; body: string } | null {
  const danger = dangerAlerts(alerts, now)
  if (!danger.length) return null
  const count = (kind: AlertRecord['kind']) => danger.filter((a) => a.kind === kind).length
  const lines: string[] = []
  if (count('limit')) lines.push(`诉讼时效已届满或 7 天内到期：${count('limit')} 件`)
  if (count('hearing')) lines.push(`明日开庭：${count('hearing')} 件`)
  if (count('overdue')) lines.push(`待办逾期：${count('overdue')} 件`)
  for (const a of danger.slice(0, 3)) lines.push(`${a.caseNo} ${a.title}`)
  if (danger.length > 3) lines.push(`等共 ${danger.length} 项，点击查看`)
  return { title: `追偿案件风险提醒（${danger.length} 项）`, body: lines.join('\n') }
}

/** Shows the reminder now; false when the permission is missing, so nothing could be shown. */
async function notifyNow(router: Router): Promise<boolean> {
  if (!session.user || !remindersEnabled() || typeof Notification === 'undefined') return true
  if (Notification.permission === 'default') await Notification.requestPermission()
  if (Notification.permission !== 'granted') return false
  let alerts: AlertRecord[]
  try {
    alerts = (await api.get<{ alerts: AlertRecord[] }>('/api/dashboard', { quiet: true })).alerts
  } catch {
    return true
  }
  const text = reminderText(alerts)
  if (!text) return true
  const note = new Notification(text.title, { body: text.body, tag: 'qelvan-deadlines' })
  note.onclick = () => {
    window.focus()
    router.push('/dashboard')
    note.close()
  }
  return true
}

/**
 * WebKit drops a permission request made without a recent user gesture (the one after sign-in
 * often is), and the question stays undecided, so every later reminder would be silent. Until it
 * is answered either way, the next click in the page asks again; that click is the gesture.
 * Returns the function that stops listening.
 */
function askOnClick(onGranted: () => void): () => void {
  if (typeof Notification === 'undefined' || Notification.permission !== 'default') return () => {}
  let asking = false
  const stop = () => document.removeEventListener('click', ask, true)
  function ask() {
    if (Notification.permission !== 'default') return stop()
    if (asking || !remindersEnabled()) return
    asking = true
    Promise.resolve(Notification.requestPermission())
      .then(() => {
        const answer = Notification.permission
        if (answer !== 'default') stop()
        if (answer === 'granted') onGranted()
      })
      .catch(() => {})
      .finally(() => (asking = false))
  }
  document.addEventListener('click', ask, true)
  return stop
}

function msUntilMorning(now = new Date()): number {
  const next = new Date(now)
  next.setHours(MORNING_HOUR, 0, 0, 0)
  if (next <= now) next.setDate(next.getDate() + 1)
  return next.getTime() - now.getTime()
}

/** Starts the reminders for the signed-in user; the returned function stops them. */
export function startDeadlineReminders(router: Router): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined
  const schedule = () => {
    timer = setTimeout(() => {
      notifyNow(router).finally(schedule)
    }, msUntilMorning())
  }
  // Once per sign-in: a reload of the page keeps the session and does not repeat it. When it
  // could not be shown for want of the permission, it is shown once a click grants it.
  const shownFor = `${session.user?.username ?? ''}@${session.token.slice(0, 12)}`
  let missed = sessionStorage.getItem(SHOWN_KEY) !== shownFor
  if (missed) {
    sessionStorage.setItem(SHOWN_KEY, shownFor)
    notifyNow(router).then((shown) => shown && (missed = false), () => {})
  }
  const stopAsking = askOnClick(() => {
    if (missed) notifyNow(router).catch(() => {})
    missed = false
  })
  schedule()
  return () => {
    clearTimeout(timer)
    stopAsking()
  }
}
