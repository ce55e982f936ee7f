// Finding the header row of a team's sheet and mapping its columns onto case fields by name.
import { cellText, type Cell } from './cell'
import { COMPUTED_NAMES, IMPORT_FIELDS, PHONE_NAMES, headingKey } from './fields'

/** Rows searched for the header: title rows, notes and blank lines above it are skipped. */
const HEADER_SEARCH_ROWS = 30
/** A row with at least this many known headings is the header row. */
const MIN_KNOWN = 2

const EXACT = new Map<string, string>()
for (const field of IMPORT_FIELDS) for (const name of field.names) EXACT.set(headingKey(name), field.key)
const COMPUTED = new Set(COMPUTED_NAMES.map(headingKey))
const PHONES = new Set(PHONE_NAMES.map(headingKey))

// Longest names first, so 被保险人电话 wins over 被保险人 when a heading only contains them.
const BY_LENGTH = [...EXACT.entries()].filter(([name]) => name.length >= 2).sort((a, b) => b[0].length - a[0].length)

/** What a heading means on its own: a field key, '=phone' for a bare phone heading, '=computed', or ''. */
export function headingMeaning(text: string, loose = false): string {
  const key = headingKey(text)
  if (!key) return ''
  const exact = EXACT.get(key)
  if (exact) return exact
  if (PHONES.has(key)) return '=phone'
  if (COMPUTED.has(key)) return '=computed'
  if (!loose) return ''
  const contained = BY_LENGTH.find(([name]) => key.includes(name))
  return contained ? contained[1] : ''
}

function knownCount(row: Cell[]): number {
  const seen = new Set<string>()
  for (const cell of row) {
    const meaning = headingMeaning(cellText(cell))
    if (meaning && meaning !== '=phone') seen.add(meaning)
    else if (meaning === '=phone') seen.add('=phone' + seen.size)
  }
  return seen.size
}

/**
 * The index of the header row: the first row (within the first rows) with several known
 * headings; else the row with the most, when it has any; else -1.
 */
export function findHeaderRow(rows: Cell[][]): number {
  let best = -1
  let bestCount = 0
  const limit = Math.min(rows.length, HEADER_SEARCH_ROWS)
  for (let i = 0; i < limit; i++) {
    const count = knownCount(rows[i] ?? [])
    if (count >= MIN_KNOWN) return i
    if (count > bestCount) {
      best = i
      bestCount = count
    }
  }
  return best
}

export interface SourceColumn {
  index: number
  heading: string
}

/** The non-empty headings of the header row, by column index. */
export function headerColumns(rows: Cell[][], headerRow: number): SourceColumn[] {
  const row = rows[headerRow] ?? []
  const columns: SourceColumn[] = []
  row.forEach((cell, index) => {
    const heading = cellText(cell)
    if (heading) columns.push({ index, heading })
  })
  return columns
}

/**
 * Maps each heading to a field key ('' when unmapped). Exact names first, then headings that
 * contain a known name; each field takes the first column that claims it. A bare 联系电话
 * belongs to the party whose column stands nearest before it, as in the system's own ledger.
 */
export function autoMap(columns: SourceColumn[]): Map<number, string> {
  const mapping = new Map<number, string>()
  const taken = new Set<string>()
  const claim = (index: number, key: string) => {
    if (!key || key.startsWith('=') || taken.has(key)) return
    mapping.set(index, key)
    taken.add(key)
  }
  for (const column of columns) claim(column.index, headingMeaning(column.heading))
  let party = ''
  for (const column of columns) {
    const key = mapping.get(column.index) ?? headingMeaning(column.heading)
    if (key === 'insured' || key === 'defendant') party = key
    if (key === '=phone' && !mapping.has(column.index)) {
      claim(column.index, party === 'defendant' ? 'defendantPhone' : 'insuredPhone')
    }
  }
  for (const column of columns) {
    if (mapping.has(column.index)) continue
    if (headingMeaning(column.heading)) continue
    claim(column.index, headingMeaning(column.heading, true))
  }
  for (const column of columns) if (!mapping.has(column.index)) mapping.set(column.index, '')
  return mapping
}
