// The ledger's list is asked for as soon as the router heads for the ledger, before the page
// being left is taken down and the ledger is built, so the server works while the page does.
// The ledger takes the request when it asks for the same list; otherwise it is dropped.
import type { LocationQuery } from 'vue-router'
import { streamCaseList, type CaseListStream } from './case_list_stream'

export interface ListFilters {
  status: string
  type: string
  sort: string
}

export function caseListPath(filters: ListFilters): string {
  return `/api/cases?${new URLSearchParams({ status: filters.status, type: filters.type, sort: filters.sort })}`
}

/** The filters an address of the ledger names, as the ledger reads them. */
export function filtersOf(query: LocationQuery): ListFilters {
  const text = (value: unknown) => (typeof value === 'string' ? value : '')
  return { status: text(query.status), type: text(query.type), sort: text(query.sort) || 'urgent' }
}

const positive = (value: unknown, fallback: number) => {
  const n = Number(typeof value === 'string' ? value : '')
  return Number.isInteger(n) && n > 0 ? n : fallback
}
/** The page an address of the ledger names (1 when none). */
export const pageOf = (query: LocationQuery) => positive(query.page, 1)
/** The page size an address of the ledger names: one of those offered, else 50. */
export function pageSizeOf(query: LocationQuery): number {
  const size = positive(query.size, 50)
  return [20, 50, 100, 200].includes(size) ? size : 50
}
/** The cases of the ledger's current page and those before it, as an address of the ledger names them. */
export const shownCountOf = (query: LocationQuery) => pageOf(query) * pageSizeOf(query)

let waiting: CaseListStream | null = null
let expiry: ReturnType<typeof setTimeout> | undefined

function drop() {
  clearTimeout(expiry)
  waiting?.abort()
  waiting = null
}

export function prefetchCaseList(path: string, shown: number) {
  drop()
  waiting = streamCaseList(path, shown)
  // A navigation that never arrives (cancelled, refused) must not keep the list around.
  expiry = setTimeout(drop, 10_000)
}

/** The prefetched list when it is this one, else a new request (its first `shown` cases also asked for on their own). */
export function takeCaseList(path: string, shown: number): CaseListStream {
  const ready = waiting
  waiting = null
  clearTimeout(expiry)
  if (ready && ready.path === path) return ready
  ready?.abort()
  return streamCaseList(path, shown)
}
