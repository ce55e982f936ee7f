// A case form that was being saved when the session ended (twelve hours passed, or the user
// signed out in another tab) is kept here, in the tab's memory only — never on disk — so that
// after signing in again it comes back filled and its save can be sent.
import { shallowRef } from 'vue'
import { holdTab } from './unsaved'

export interface KeptCaseForm {
  /** 'create' for 新建案件, 'edit' for 编辑案件 of caseId. */
  mode: 'create' | 'edit'
  caseId: string
  caseNo: string
  /** Who typed it: offered back only to the same account. */
  username: string
  fields: Record<string, unknown>
  keptAt: number
}

export const keptCaseForm = shallowRef<KeptCaseForm | null>(null)

// Reloading or closing the tab would lose the kept form: the browser asks first.
holdTab(() => keptCaseForm.value !== null)

export function keepCaseForm(form: Omit<KeptCaseForm, 'keptAt'>) {
  keptCaseForm.value = { ...form, keptAt: Date.now() }
}

export function takeKeptCaseForm(): KeptCaseForm | null {
  const kept = keptCaseForm.value
  keptCaseForm.value = null
  return kept
}

/** The last case saved from a restored form: pages that show that case refresh from it. */
export const restoredCaseSaved = shallowRef<{ id: string; at: number } | null>(null)
