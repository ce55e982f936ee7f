// The import result as a workbook: one row per source row with what happened to it and why,
// followed by the row's own cells under their original headings, so a failed row can be
// corrected in this file and imported again.
import type { Workbook } from 'exceljs'
import { cellText, type Cell } from './cell'
import type { Outcome, RowResult } from './runner'

type ExcelJSModule = typeof import('exceljs')

export const OUTCOME_LABELS: Record<Outcome, string> = {
  imported: '新建', updated: '更新', unchanged: '无变化', skipped: '跳过', failed: '失败',
}

export interface ResultSheetInput {
  results: RowResult[]
  headings: string[]
  /** Source cells by sheet row number (1-based), in heading order. */
  cellsOf: (source: number) => Cell[]
}

export function buildResultBook(ExcelJS: ExcelJSModule, input: ResultSheetInput): Workbook {
  const book = new ExcelJS.Workbook()
  const sheet = book.addWorksheet('导入结果')
  sheet.addRow(['源行号', '处理结果', '原因', ...input.headings])
  for (const r of input.results) {
    const cells = input.cellsOf(r.source).map((c) => (c instanceof Date ? c : cellText(c) || null))
    sheet.addRow([r.source, OUTCOME_LABELS[r.outcome], r.reason || null, ...cells])
  }
  sheet.getRow(1).font = { bold: true }
  sheet.views = [{ state: 'frozen', xSplit: 0, ySplit: 1 }]
  sheet.autoFilter = { from: { row: 1, column: 1 }, to: { row: input.results.length + 1, column: 3 + input.headings.length } }
  sheet.getColumn(1).width = 8
  sheet.getColumn(2).width = 10
  sheet.getColumn(3).width = 48
  for (let i = 0; i < input.headings.length; i++) sheet.getColumn(4 + i).width = 16
  return book
}

export function resultFileName(source: string, today: string): string {
  const base = source.replace(/\.[^.]+$/, '')
  return `${base}-导入结果-${today}.xlsx`
}
