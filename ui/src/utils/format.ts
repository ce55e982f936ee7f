// How numbers, dates and deadlines read on every page.

const yuan = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 })
const wan = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 })

/** ¥1,234,567.00 */
export function money(value: number | null | undefined): string {
  const n = Number(value ?? 0)
  return '¥' + yuan.format(Number.isFinite(n) ? n : 0)
}

/** Large sums on cards: ¥386.00万 above ten thousand yuan. */
export function moneyShort(value: number | null | undefined): string {
  const n = Number(value ?? 0)
  if (Math.abs(n) >= 10000) return '¥' + wan.format(n / 10000) + '万'
  return money(n)
}

export function percent(value: number | null | undefined): string {
  const n = Number(value ?? 0)
  return (Number.isFinite(n) ? n : 0).toFixed(1) + '%'
}

export function fileSize(bytes: number): string {
  if (bytes < 1024) return bytes + ' B'
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB'
  return (bytes / 1024 / 1024).toFixed(1) + ' MB'
}

export function pad2(n: number): string {
  return n < 10 ? '0' + n : String(n)
}

export function isoDate(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`
}

export function today(): string {
  return isoDate(new Date())
}

const WEEKDAYS = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六']

export function longToday(): string {
  const d = new Date()
  return `${d.getFullYear()}年${d.getMonth() + 1}月${d.getDate()}日 ${WEEKDAYS[d.getDay()]}`
}

/** Whole days from today to a YYYY-MM-DD date (negative when past), or null. */
export function daysFromToday(value: string | null | undefined): number | null {
  if (!value) return null
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(value)
  if (!m) return null
  const target = Date.UTC(+m[1], +m[2] - 1, +m[3])
  const now = new Date()
  const base = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate())
  const days = Math.round((target - base) / 86_400_000)
  return Number.isFinite(days) ? days : null
}

export interface Badge {
  text: string
  type: 'danger' | 'warning' | 'success' | 'info'
}

const CLOSED = ['已结案', '已终止']

/** The limitation badge of a case: red under 30 days or expired, orange under 60. */
export function limitBadge(limitDate: string, status: string): Badge | null {
  if (CLOSED.includes(status)) return null
  const days = daysFromToday(limitDate)
  if (days === null) return null
  if (days < 0) return { text: `时效已届满 ${-days} 天`, type: 'danger' }
  if (days < 30) return { text: `时效剩余 ${days} 天`, type: 'danger' }
  if (days <= 60) return { text: `时效剩余 ${days} 天`, type: 'warning' }
  return { text: `时效剩余 ${days} 天`, type: 'info' }
}

export function statusTagType(status: string): 'primary' | 'success' | 'warning' | 'info' | 'danger' {
  switch (status) {
    case '待立案':
      return 'warning'
    case '已结案':
      return 'success'
    case '已终止':
      return 'info'
    case '执行中':
      return 'danger'
    default:
      return 'primary'
  }
}

export function isClosed(status: string): boolean {
  return CLOSED.includes(status)
}

/** A stored timestamp `2026-12-15T19:16:14` as people read it: `2026-12-15 19:16`. */
export function dateTime(value: string | null | undefined): string {
  if (!value) return ''
  const m = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})/.exec(value)
  return m ? `${m[1]} ${m[2]}` : value
}
