// Turning the bytes of an .xlsx or .csv file into plain grids of cells. ExcelJS and Papa Parse
// are passed in, so the same code runs in the parsing worker and under node in the tests.
import type { Cell, ParsedBook, SheetGrid } from './cell'

type ExcelJSModule = typeof import('exceljs')
type PapaModule = typeof import('papaparse')

export class UnreadableFile extends Error {}

/** ExcelJS's cell value (rich text, formula, hyperlink, error …) as a plain cell. */
export function plainCell(value: unknown): Cell {
  if (value === null || value === undefined) return null
  if (value instanceof Date || typeof value === 'number' || typeof value === 'string' || typeof value === 'boolean') return value
  if (typeof value === 'object') {
    const v = value as Record<string, unknown>
    if (Array.isArray(v.richText)) return (v.richText as { text?: string }[]).map((p) => p.text ?? '').join('')
    if ('result' in v) return plainCell(v.result)
    // A formula saved without its computed value (some tools write none): show the formula, so
    // the cell is flagged or kept as text instead of silently read as empty.
    if (typeof v.formula === 'string') return '=' + v.formula
    if (typeof v.sharedFormula === 'string') return '=' + v.sharedFormula
    if (typeof v.text === 'string') return v.text
    if (typeof v.error === 'string') return v.error
  }
  return String(value)
}

export async function readXlsx(ExcelJS: ExcelJSModule, bytes: ArrayBuffer): Promise<ParsedBook> {
  const workbook = new ExcelJS.Workbook()
  try {
    await workbook.xlsx.load(bytes)
  } catch {
    throw new UnreadableFile('无法读取该 Excel 文件，请确认是 .xlsx 格式（旧版 .xls 请先另存为 .xlsx）')
  }
  const sheets: SheetGrid[] = []
  workbook.eachSheet((sheet) => {
    const rows: Cell[][] = []
    sheet.eachRow({ includeEmpty: true }, (row, number) => {
      const values = row.values as unknown[]
      const cells: Cell[] = []
      // row.values counts columns from 1; merged cells report their master's value.
      for (let c = 1; c < values.length; c++) cells.push(plainCell(values[c]))
      rows[number - 1] = cells
    })
    for (let i = 0; i < rows.length; i++) if (!rows[i]) rows[i] = []
    sheets.push({ name: sheet.name, rows })
  })
  const props = (workbook as unknown as { properties?: { date1904?: boolean } }).properties
  return { sheets, date1904: !!props?.date1904 }
}

/** CSV text from its bytes: UTF-8 (with or without BOM) when it is valid UTF-8, else GB18030/GBK. */
export function decodeCsv(bytes: ArrayBuffer): string {
  const view = new Uint8Array(bytes)
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(view).replace(/^\uFEFF/, '')
  } catch {
    return new TextDecoder('gb18030').decode(view)
  }
}

export function readCsv(Papa: PapaModule, bytes: ArrayBuffer, name = 'CSV'): ParsedBook {
  const text = decodeCsv(bytes)
  const parsed = Papa.parse<string[]>(text, { skipEmptyLines: false })
  if (!parsed.data.length) throw new UnreadableFile('文件是空的')
  const rows: Cell[][] = parsed.data.map((row) => row.map((cell) => (cell === '' ? null : cell)))
  return { sheets: [{ name, rows }], date1904: false }
}

export function isCsvName(name: string): boolean {
  return /\.(csv|txt|tsv)$/i.test(name)
}
