// A cell as the parser hands it over: the workbook's own kinds, reduced to what survives the
// trip from the parsing worker (structured clone keeps Date).
export type Cell = string | number | boolean | Date | null

export interface SheetGrid {
  name: string
  rows: Cell[][]
}

export interface ParsedBook {
  sheets: SheetGrid[]
  /** Workbooks saved with the 1904 date system count serial dates from 1904-01-01. */
  date1904: boolean
}

/** The text of a cell as a person would read it. */
export function cellText(cell: Cell): string {
  if (cell === null || cell === undefined) return ''
  if (cell instanceof Date) return Number.isNaN(cell.getTime()) ? '' : cell.toISOString().slice(0, 10)
  return String(cell).trim()
}
