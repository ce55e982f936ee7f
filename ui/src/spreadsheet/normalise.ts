// Reading the cells of a team's workbook into the values the case endpoints take: dates as
// YYYY-MM-DD, amounts as yuan, statuses and insurance types as members of the vocabularies.
// Each reader says plainly when it cannot read a cell, so the row is flagged, never guessed.
import type { Cell } from './cell'

export type Read<T> = { ok: true; value: T } | { ok: false }

const fail = { ok: false } as const
const ok = <T>(value: T): Read<T> => ({ ok: true, value })

const pad = (n: number) => (n < 10 ? '0' : '') + n

function isoIfValid(y: number, m: number, d: number): Read<string> {
  if (y < 1900 || y > 2199 || m < 1 || m > 12 || d < 1) return fail
  const days = new Date(Date.UTC(y, m, 0)).getUTCDate()
  if (d > days) return fail
  return ok(`${y}-${pad(m)}-${pad(d)}`)
}

// Serial day numbers that stand for 1950-01-01 .. 2099-12-31: a number outside is more likely a
// misplaced amount than a date.
const SERIAL_MIN = 18264
const SERIAL_MAX = 73050

/** Excel's day number (1900 system, or 1904 when the workbook says so) as a date. */
export function serialToIso(serial: number, date1904 = false): Read<string> {
  if (!Number.isFinite(serial)) return fail
  const whole = Math.floor(serial + 1e-9)
  const shifted = date1904 ? whole + 1462 : whole
  if (shifted < SERIAL_MIN || shifted > SERIAL_MAX) return fail
  // Day 0 of the 1900 system is 1899-12-30 for every day after its phantom 29 February.
  const at = new Date(Date.UTC(1899, 11, 30) + shifted * 86400000)
  return ok(at.toISOString().slice(0, 10))
}

const YMD = /^(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})\s*日?(?:(?:\s+|T)\d{1,2}[:：]\d{2}(?:[:：]\d{2}(?:\.\d+)?)?)?$/
const COMPACT = /^(\d{4})(\d{2})(\d{2})$/

/** A date cell: a Date, a serial number, or text such as 2026/3/5, 2026-3-5, 2026年3月5日, 20260305. */
export function readDate(cell: Cell, date1904 = false): Read<string> {
  if (cell === null || cell === undefined) return ok('')
  if (cell instanceof Date) {
    if (Number.isNaN(cell.getTime())) return fail
    // Workbook dates carry no zone and arrive as UTC; a time a hair before midnight is rounding.
    const at = new Date(Math.round(cell.getTime() / 60000) * 60000)
    return isoIfValid(at.getUTCFullYear(), at.getUTCMonth() + 1, at.getUTCDate())
  }
  if (typeof cell === 'number') {
    const compact = COMPACT.exec(String(cell))
    if (compact) return isoIfValid(+compact[1], +compact[2], +compact[3])
    return serialToIso(cell, date1904)
  }
  if (typeof cell !== 'string') return fail
  const text = cell.normalize('NFKC').trim()
  if (!text) return ok('')
  const ymd = YMD.exec(text) ?? COMPACT.exec(text)
  if (ymd) return isoIfValid(+ymd[1], +ymd[2], +ymd[3])
  if (/^\d{5}(\.\d+)?$/.test(text)) return serialToIso(Number(text), date1904)
  return fail
}

const UNITS: [string, number][] = [['亿元', 1e8], ['万元', 1e4], ['亿', 1e8], ['万', 1e4], ['千元', 1e3], ['元', 1], ['圆', 1]]

/** Money rounded to the fen, so 12.3万 is 123000 and not 123000.00000000001. */
function toFen(value: number): number {
  return Math.round(value * 100) / 100
}

/**
 * An amount cell in yuan: a number, or text such as ¥1,234.50, 1234.5元, 12.3万, (1,200).
 * `wanColumn` is set when the heading says the column counts in 万元: bare numbers are then
 * multiplied, while a cell that names its own unit keeps it. Empty gives null.
 */
export function readAmount(cell: Cell, wanColumn = false): Read<number | null> {
  if (cell === null || cell === undefined) return ok(null)
  if (typeof cell === 'number') {
    if (!Number.isFinite(cell)) return fail
    return ok(wanColumn ? toFen(cell * 1e4) : cell)
  }
  if (typeof cell !== 'string') return fail
  let text = cell.normalize('NFKC').replace(/\s/g, '')
  if (!text) return ok(null)
  let sign = 1
  const accounting = /^\((.*)\)$/.exec(text)
  if (accounting) {
    sign = -1
    text = accounting[1]
  }
  text = text.replace(/^(人民币|RMB|CNY|¥|\$)+/i, '')
  if (text.startsWith('-')) {
    sign = -sign
    text = text.slice(1)
  } else if (text.startsWith('+')) {
    text = text.slice(1)
  }
  text = text.replace(/^(人民币|RMB|CNY|¥)+/i, '')
  let factor = wanColumn ? 1e4 : 1
  for (const [unit, times] of UNITS) {
    if (text.endsWith(unit)) {
      text = text.slice(0, -unit.length)
      factor = times
      break
    }
  }
  // Thousands separators only where they separate groups of three.
  if (text.includes(',')) {
    if (!/^\d{1,3}(,\d{3})+(\.\d+)?$/.test(text)) return fail
    text = text.replace(/,/g, '')
  }
  if (!/^(\d+(\.\d*)?|\.\d+)$/.test(text)) return fail
  const value = Number(text)
  if (!Number.isFinite(value)) return fail
  return ok(factor === 1 ? sign * value : sign * toFen(value * factor))
}

/** Words teams use for the system's statuses and insurance types, by the member they mean. */
export const STATUS_SYNONYMS: Record<string, string[]> = {
  待立案: ['未立案', '待起诉', '未起诉', '准备起诉', '拟起诉', '待诉', '新建', '新案件', '未诉'],
  已立案: ['立案', '已起诉', '已受理', '起诉', '已诉'],
  审理中: ['审理', '在审', '诉讼中', '一审', '二审', '一审中', '二审中', '审判中', '庭审中', '待开庭', '已开庭'],
  已判决: ['判决', '已判', '已裁判', '胜诉', '已调解', '已出判决'],
  执行中: ['执行', '强制执行', '执行阶段', '申请执行', '已申请执行', '执行中'],
  已结案: ['结案', '已结', '完结', '已完结', '已完成', '办结', '已办结', '全额回款', '已回款结案'],
  已终止: ['终止', '撤诉', '已撤诉', '放弃', '放弃追偿', '终结', '终本', '终结本次执行', '已终结'],
}

export const TYPE_SYNONYMS: Record<string, string[]> = {
  车险: ['机动车险', '机动车辆保险', '机动车保险', '交强险', '商业车险', '车损险', '车辆损失险', '三者险', '机动车'],
  企财险: ['企财', '企业财产险', '企业财产保险', '财产险', '财产一切险', '财产基本险', '财产综合险'],
  货运险: ['货运', '货物运输险', '货物运输保险', '运输险', '国内货运险', '进出口货运险'],
  责任险: ['责任', '公众责任险', '雇主责任险', '产品责任险', '承运人责任险', '职业责任险'],
  信用保证险: ['信用险', '保证险', '信保', '信用保险', '保证保险', '履约保证保险', '贷款保证保险'],
  意健险: ['意外险', '健康险', '意外伤害险', '意外伤害保险', '短期健康险', '意健'],
  其他: ['其它'],
}

function vocabKey(text: string): string {
  return text.normalize('NFKC').replace(/\s/g, '')
}

export type VocabRead = { how: 'empty' | 'exact' | 'synonym'; value: string } | { how: 'unknown'; value: string }

/**
 * A status or type cell matched to the vocabulary the server sent: the member itself, then a
 * known synonym of a member (also once a bracketed remark is dropped), else unknown.
 */
export function readVocab(cell: Cell, members: readonly string[], synonyms: Record<string, string[]>): VocabRead {
  const raw = cell === null || cell === undefined ? '' : cell instanceof Date ? '' : String(cell)
  const text = vocabKey(raw)
  if (!text) return { how: 'empty', value: '' }
  const bare = text.replace(/[(\[【][^)\]】]*[)\]】]/g, '')
  for (const candidate of [text, bare]) {
    const exact = members.find((m) => vocabKey(m) === candidate)
    if (exact) return { how: 'exact', value: exact }
  }
  for (const candidate of [text, bare]) {
    for (const member of members) {
      if ((synonyms[member] ?? []).some((s) => vocabKey(s) === candidate)) return { how: 'synonym', value: member }
    }
  }
  return { how: 'unknown', value: raw.trim() }
}
