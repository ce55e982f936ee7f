// Dates typed by hand. A date is read strictly: the day must exist in its month (no rolling
// 2026-02-30 over into March), the month must be 1..12, and words such as 明天 are not dates.

/** The days of a month of the proleptic Gregorian calendar. */
export function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28
  return [4, 6, 9, 11].includes(month) ? 30 : 31
}

const PATTERNS = [
  /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$/,
  /^(\d{4})年(\d{1,2})月(\d{1,2})日?$/,
  /^(\d{4})(\d{2})(\d{2})$/,
]

/**
 * Reads a typed date: the canonical `YYYY-MM-DD` text of a real date, '' for empty text,
 * or null when the text names no real date.
 */
export function readTypedDate(text: string): string | null {
  const value = text.trim()
  if (!value) return ''
  for (const pattern of PATTERNS) {
    const m = pattern.exec(value)
    if (!m) continue
    const year = Number(m[1])
    const month = Number(m[2])
    const day = Number(m[3])
    if (year < 1000 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null
    return `${m[1]}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`
  }
  return null
}

/** True for the stored form of a real date, `YYYY-MM-DD` exactly. */
export function isRealIsoDate(value: string): boolean {
  return /^\d{4}-\d{2}-\d{2}$/.test(value) && readTypedDate(value) === value
}

export const MSG_INVALID_DATE = '日期无效'
